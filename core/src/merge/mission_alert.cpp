/*
 * Writes each alert as a JSON file of its own in the hub's alerts folder and logs whether that
 * worked; a failure never reaches the caller.
 */
#include "merge/mission_alert.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "hub/hub_paths.h"
#include "hub/mission_record.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace bm::merge {

void raise_mission_alert(const std::filesystem::path& hub, std::int64_t mission, std::string_view kind,
                         std::string_view title, std::string_view text) {
  auto folder = hub / hub::kAlertsFolder;
  std::error_code error;
  // The error is not looked at here; the result of the write below decides whether the alert
  // counts as raised.
  std::filesystem::create_directories(folder, error);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Json alert = Json::object();
  alert["headline"] = std::string(title);
  alert["body"] = std::string(text);
  alert["kind"] = std::string(kind);
  // Counts seconds from 2001, unlike the Unix milliseconds in the file name.
  alert["at"] = hub::mission_time_now();
  alert["mission"] = mission;
  // The kind becomes part of the file name, so it must not contain a path separator.
  auto path = folder / fmt::format("{}-{}-{}.json", millis, kind, mission);
  if (auto written = system::write_file_atomic(path, system::json_text(alert)); !written) {
    system::log_line("mission", fmt::format("{} alert ({}) not raised: {}", mission, kind, written.error().text()));
    return;
  }
  system::log_line("mission", fmt::format("{} alert {} raised ({})", mission, kind, title));
}

}  // namespace bm::merge
