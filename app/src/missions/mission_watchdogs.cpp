/*
 * Makes two passes over every project hub that opens. One looks at missions in progress, records
 * those whose agent exited at its start, and nudges or hands over those that stalled; the other
 * sweeps the waiting watchdogs and reports the earliest due time. The mission engine decides what
 * is to happen, while the clock, session actions and window notices go through WatchdogServices,
 * so a caller can replace them. Each pass reads the time once and uses it for all hubs.
 */
#include "missions/mission_watchdogs.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <variant>

#include "agent/engine_labels.h"
#include "bodies/mission_services.h"
#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "hub/mission_summary.h"
#include "mission/hub_context.h"
#include "mission/launch/hand_on.h"
#include "mission/watchdog/goal_watchdog.h"
#include "mission/watchdog/start_failure.h"
#include "mission/watchdog/waiting_watchdog.h"
#include "sessions/session_utils.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::app::missions {

namespace fs = std::filesystem;

namespace {

// Unix time at the start of 2001 in UTC. Subtracting it turns Unix seconds into seconds since
// 2001: 978307260 becomes 60.
constexpr double kSince2001 = 978307200;

const char* comment_author() { return system::ui_is_korean() ? "나" : "Me"; }

// An "engine" string stored in the record wins, then the engine named by the agent label, then
// "claude". An "engine" value that is not a string is passed over like a missing one.
std::string mission_engine(const hub::Mission& mission) {
  if (const Json* engine = mission.extra.find("engine"); engine && engine->is_string()) return engine->get<std::string>();
  if (auto named = agent::engine_from_label(mission.agent.value_or(""))) return *named;
  return "claude";
}

// The projects' hubs as the mission engine opens them, with the project folder the
// window names them by.
template <typename Visit>
void for_each_hub(const fs::path& data, Visit&& visit) {
  for (const auto& project : hub::list_project_hubs(data)) {
    auto opened = mission::open_hub(data / "hub" / project.folder);
    // A hub that does not open is skipped, so one broken project does not stop the pass for the
    // rest.
    if (!opened) continue;
    visit(opened->project_folder.string(), *opened);
  }
}

}  // namespace

WatchdogServices default_watchdog_services() {
  WatchdogServices services;
  services.now = [] {
    // Wall-clock seconds since the Unix epoch, with fractions; kSince2001 relies on that epoch.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  services.send_text = [](const fs::path& data, const std::string& session, const std::string& text) {
    sessions::deliver_typed_request(data, session, text);
  };
  services.forget_session = [](const std::string& session) {
    // The hook may be unset, and then nothing is detached.
    if (auto detach = bodies::mission_session_hooks().detach_terminal) detach(session);
  };
  services.start_session = [](const mission::IssueStartPlan& plan) { return bodies::start_mission_session(plan); };
  services.notify = [](std::string_view project, std::vector<std::string> areas) {
    bodies::notify_missions_changed(project, std::move(areas));
  };
  return services;
}

void recover_dead_mission_sessions(const fs::path& data, const WatchdogServices& services) {
  const double now = services.now();
  for_each_hub(data, [&](const std::string& key, const mission::Hub& hub) {
    bool changed = false;
    for (const auto& summary : hub::read_missions(hub.hub_folder)) {
      // Only running missions and automatic planning ones can be in progress.
      if (!summary || (summary->status_code != hub::MissionStatus::running &&
                       summary->status_code != hub::MissionStatus::planning))
        continue;
      // The summary only narrows the choice; the full record decides, and a mission without an
      // agent has no session to recover.
      auto stored = hub::read_mission_file(hub.hub_folder, summary->id);
      if (!stored || !stored->agent || stored->agent->empty() || !mission::mission_in_progress(*stored)) continue;
      // An agent whose program ended at once never took the mission up: it failed to
      // start, and is told so instead of staying in progress.
      if (auto exited = mission::agent_exit_at_start(data, hub.hub_folder, *stored)) {
        std::string engine = mission_engine(*stored);
        auto failed = mission::fail_mission_start(hub.hub_folder, summary->id, engine,
                                                  mission::start_failure_text(engine, exited->code, exited->output),
                                                  exited->code, exited->output);
        if (failed)
          system::log_line("mission", fmt::format("mission {}: session {} ended at its start with exit code {}",
                                                  summary->id, exited->session, exited->code));
        else
          system::log_line("mission", fmt::format("mission {}: failed start not recorded: {}", summary->id,
                                                  failed.error()));
        // Set even when the failure could not be recorded, so the window is told either way.
        changed = true;
        continue;
      }
      // Gets the same instant twice, as Unix seconds and as seconds since 2001.
      mission::StallOutcome outcome =
          mission::watch_goal_progress(hub, summary->id, comment_author(), now, now - kSince2001);
      // Nothing to do leaves changed alone; any other outcome, a failed recovery included, leads
      // to a notice.
      if (std::holds_alternative<mission::StallNothing>(outcome)) continue;
      changed = true;
      if (const auto* failed = std::get_if<mission::StallFailed>(&outcome)) {
        system::log_line("mission", fmt::format("live stall recovery for mission {} in {} failed: {}", summary->id,
                                                key, failed->error));
      } else if (const auto* send = std::get_if<mission::StallSendText>(&outcome)) {
        services.send_text(data, send->session, send->text);
      } else if (const auto* handed = std::get_if<mission::StallHandOver>(&outcome)) {
        // The retired session's terminal is detached before its successor starts.
        services.forget_session(handed->retired_session);
        (void)services.start_session(handed->start);
      }
    }
    // Sent once per hub after all its missions, however many of them changed.
    if (changed) services.notify(key, {"missions", "issues"});
  });
}

std::optional<double> sweep_waiting_watchdogs(const fs::path& data, const WatchdogServices& services) {
  const double now = services.now();
  std::optional<double> earliest;
  for_each_hub(data, [&](const std::string& key, const mission::Hub& hub) {
    mission::WatchdogSweep sweep = mission::sweep_waiting_watchdog(hub, now, comment_author());
    // Keeps the smallest due time over all hubs: 500 from one and 320 from another give 320. It
    // stays empty when no hub has one.
    if (sweep.earliest_due && (!earliest || *sweep.earliest_due < *earliest)) earliest = sweep.earliest_due;
    bool moved = false;
    // Only a moved issue calls for a notice; other actions of the sweep do not trigger one.
    for (const auto& action : sweep.actions)
      if (std::holds_alternative<mission::WaitIssueMoved>(action)) moved = true;
    if (moved) services.notify(key, {"missions", "issues"});
  });
  return earliest;
}

}  // namespace bm::app::missions
