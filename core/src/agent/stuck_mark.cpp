/*
 * Records that a mission can't go on, first in the mission object and then as a JSON alert file in
 * the hub folder. The mission keeps its marks even when the alert can't be written, since that
 * failure is only logged.
 */
#include "agent/stuck_mark.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace bm::agent {

void mark_mission_stuck(const std::filesystem::path& hub_folder, hub::Mission& mission, std::string_view kind,
                        const std::optional<std::string>& alert_text, std::string_view reason) {
  double now = hub::mission_time_now();
  mission.stuck = true;
  mission.extra.set("stuckReason", std::string(reason));
  mission.extra.set("stuckKind", std::string(kind));
  mission.extra.set("stuckAt", now);

  // Without a ticket key the mission number stands in, so mission 12 is called "#12" in the
  // default headline.
  std::string label = hub::issue_ticket_key(hub_folder, mission.id).value_or(fmt::format("#{}", mission.id));
  std::string text = alert_text ? *alert_text
                                : fmt::format("{}: stopped, and nothing can carry it on by itself", label);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::filesystem::path folder = hub_folder / hub::kAlertsFolder;
  // The error code keeps a failed folder creation from throwing after the mission has been marked.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  Json alert = Json::object();
  alert["headline"] = text;
  alert["body"] = std::string(reason);
  alert["kind"] = "problem";
  alert["at"] = now;
  alert["mission"] = mission.id;
  // The leading milliseconds separate repeated alerts, while the "-kind-mission" ending stays the
  // same for them: kind "limit" and mission 12 end in "-limit-12.json".
  auto path = folder / fmt::format("{}-{}-{}.json", millis, kind, mission.id);
  if (auto written = system::write_file_atomic(path, system::json_text(alert)); !written)
    system::log_line("mission", fmt::format("{} alert could not be raised: {}", mission.id, written.error().text()));
  system::log_line("mission", fmt::format("{} marked stuck ({}) with an alert: {}", mission.id, kind, text));
}

}  // namespace bm::agent
