/*
 * Keeps a small JSON record of failed update installs and turns the failure count into the time of
 * the next attempt. record_install_failure reads the old record, builds a new one from it and
 * writes it back. Encoding and write errors end in the log, so the caller still gets the new state
 * when it could not be kept. mark_update_restart writes a separate marker and does not touch the
 * record.
 */
#include "reliability/update_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "reliability/crash_guard.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::reliability {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kErrorChars = 500;

// Takes the failures before the present one, so 0 means this is the first.
std::uint64_t backoff_seconds(std::uint32_t earlier_failures) {
  switch (earlier_failures) {
    case 0:
      return 600;
    case 1:
      return 3600;
    case 2:
      return 21600;
    default:
      return 86400;
  }
}

}  // namespace

fs::path update_install_path(const fs::path& data) { return data / "state" / "update-install.json"; }

std::optional<UpdateInstallState> read_update_install_state(const fs::path& data) {
  auto text = system::posix::read_file(update_install_path(data));
  if (!text) return std::nullopt;
  // Parsing without exceptions gives a discarded value for malformed text, which is not an object
  // and so ends as no record.
  Json object = Json::parse(*text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  // at throws for a missing key and get for a wrong type; either one drops the whole record
  // instead of returning half of it.
  try {
    UpdateInstallState state;
    state.version = object.at("version").get<std::string>();
    state.failures = object.at("failures").get<std::uint32_t>();
    state.retry_at = object.at("retry_at").get<std::uint64_t>();
    state.last_error = object.at("last_error").get<std::string>();
    state.notified = object.at("notified").get<bool>();
    return state;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

void write_update_install_state(const fs::path& data, const UpdateInstallState& state) {
  Json object = Json::object();
  object["version"] = state.version;
  object["failures"] = state.failures;
  object["retry_at"] = state.retry_at;
  object["last_error"] = state.last_error;
  object["notified"] = state.notified;
  auto text = system::json_text_checked(object);
  if (!text) {
    system::log_line("update", fmt::format("could not encode the install record: {}", text.error()));
    return;
  }
  fs::path path = update_install_path(data);
  std::error_code error;
  // The error is not looked at here: without the directory the write below fails and is logged.
  fs::create_directories(path.parent_path(), error);
  if (auto written = system::write_file_atomic(path, *text); !written)
    system::log_line("update",
                     fmt::format("could not keep the install record {}: {}", path.string(), written.error().text()));
}

UpdateInstallState record_install_failure(const fs::path& data, std::string_view version, std::string_view error,
                                          std::uint64_t now) {
  auto previous = read_update_install_state(data);
  UpdateInstallState state;
  state.version = std::string(version);
  std::uint32_t earlier = 0;
  // A different version starts again from zero failures and not notified.
  if (previous && previous->version == version) {
    earlier = previous->failures;
    state.notified = previous->notified;
  }
  // Stays at the maximum instead of wrapping to 0, which would bring back the shortest wait.
  state.failures = earlier == std::numeric_limits<std::uint32_t>::max() ? earlier : earlier + 1;
  std::uint64_t wait = backoff_seconds(earlier);
  // With two earlier failures and now at 1000, wait is 21600 and retry_at 22600; a sum that would
  // overflow falls back to now.
  state.retry_at = now > std::numeric_limits<std::uint64_t>::max() - wait ? now : now + wait;
  state.last_error = std::string(system::utf8_first_chars(error, kErrorChars));
  write_update_install_state(data, state);
  system::log_line("update", fmt::format("install of {} failed {} time(s); next automatic attempt in {} min", version,
                                         state.failures, wait / 60));
  return state;
}

void mark_update_restart(const fs::path& data, bool window_focused) {
  std::error_code error;
  fs::create_directories(data, error);
  std::string text = fmt::format("{} {}", now_unix_seconds(), window_focused ? "front" : "behind");
  if (auto written = system::write_file_atomic(data / "restarting-for-update", text); !written)
    system::log_line(
        "update", fmt::format("update restart: could not note where the app comes back: {}", written.error().text()));
}

}  // namespace bm::reliability
