/*
 * Hands a request to look at bots from one process to another through a single JSON file in the
 * hub. write_trigger_request puts the new request in place of one still waiting, and
 * take_trigger_request reads the file, deletes it and only then parses it.
 */
#include "bot/trigger_request.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "hub/hub_paths.h"
#include "system/atomic_file.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

double unix_now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() < 0 ? 0.0 : static_cast<double>(ns.count()) / 1e9;
}

std::optional<TriggerRequest> parse_request(std::string_view text) {
  system::JsonReader r(text);
  if (!r.begin_object()) return std::nullopt;
  TriggerRequest request;
  // Each flag marks a key as seen, so a repeated key rejects the whole request. At the end `at`
  // and `by` must be set, while a missing bot or force keeps its default.
  bool bot = false, force = false, at = false, by = false;
  while (true) {
    auto key = r.next_key();
    // Two layers: no outer value means the text could not be read, an empty inner one means the
    // object has ended.
    if (!key) return std::nullopt;
    if (!*key) break;
    std::string k(**key);
    if (k == "bot") {
      if (bot) return std::nullopt;
      bot = true;
      auto value = r.read_opt_string();
      if (!value) return std::nullopt;
      request.bot = *value;
    } else if (k == "force") {
      if (force) return std::nullopt;
      force = true;
      auto value = r.read_bool();
      if (!value) return std::nullopt;
      request.force = *value;
    } else if (k == "requested_at") {
      if (at) return std::nullopt;
      at = true;
      auto value = r.read_f64();
      if (!value) return std::nullopt;
      request.requested_at = *value;
    } else if (k == "by") {
      if (by) return std::nullopt;
      by = true;
      auto value = r.read_string();
      if (!value) return std::nullopt;
      request.by = std::move(*value);
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  if (!r.expect_end() || !at || !by) return std::nullopt;
  return request;
}

}  // namespace

fs::path trigger_request_path(const fs::path& hub_folder) {
  return hub_folder / hub::kMindsFolder / ".trigger-request.json";
}

std::expected<void, std::string> write_trigger_request(const fs::path& hub_folder, std::optional<std::string_view> bot,
                                                       bool force, std::string_view by) {
  // " @ann" becomes "ann". A name that is blank or only "@" leaves the bot key out, which makes
  // the request one for the whole project.
  std::string_view name = bot ? system::trim(*bot) : std::string_view();
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  system::JsonWriter w;
  w.begin_object();
  if (!name.empty()) {
    w.key("bot");
    w.string(name);
  }
  w.key("force");
  w.boolean(force);
  w.key("requested_at");
  w.floating(unix_now());
  w.key("by");
  w.string(by);
  w.end_object();
  fs::path path = trigger_request_path(hub_folder);
  system::AtomicWrite how;
  how.mode = 0666;
  how.private_folder = false;
  how.durable = false;
  // Named here so that the failure branch knows which leftover to remove.
  how.temp = system::temp_path_beside(path);
  if (auto written = system::write_file_atomic(path, w.take(), how); !written) {
    std::error_code ec;
    fs::remove(how.temp, ec);
    return std::unexpected(fmt::format("Could not write trigger handoff request: {}", written.error().text()));
  }
  return {};
}

std::optional<TriggerRequest> take_trigger_request(const fs::path& hub_folder) {
  fs::path path = trigger_request_path(hub_folder);
  auto text = system::posix::read_file(path);
  if (!text) return std::nullopt;
  std::error_code ec;
  // Deleted before parsing, so that a malformed request is not met again at the next sweep.
  fs::remove(path, ec);
  return parse_request(*text);
}

}  // namespace bm::bot
