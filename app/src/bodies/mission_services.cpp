/*
 * Keeps the process-wide links that the mission commands use to reach the rest of the program: the
 * event bus, the start gate, the session starter and the session hooks. They are installed through
 * the setters and read at each call, so a command works with whatever is set at that moment and
 * has a fallback when nothing is. The file also opens the hub behind a project name and asks the
 * gate whether a start must wait.
 */
#include "bodies/mission_services.h"

#include <atomic>
#include <fmt/format.h>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "hub_changed.h"
#include "missions/queued_starts.h"
#include "run_modes.h"
#include "system/language.h"
#include "system/log.h"
#include "system/shared_value.h"

namespace bm::app::bodies {

namespace {

// Neither pointer is owned, so the bus and the gate must outlive their use here. The atomics
// protect the pointers themselves, not the objects behind them.
std::atomic<const shell::EventBus*> g_events{nullptr};
std::atomic<system::AdmissionState*> g_gate{nullptr};
system::SharedValue<MissionSessionStarter> g_starter;
system::SharedValue<MissionSessionHooks> g_hooks;

}  // namespace

void set_mission_events(const shell::EventBus* events) { g_events = events; }

void notify_missions_changed(std::string_view project, std::vector<std::string> areas) {
  if (const shell::EventBus* events = g_events.load()) notify_hub_changed(*events, std::string(project), std::move(areas));
}

void set_mission_session_starter(MissionSessionStarter starter) {
  g_starter.set(std::move(starter));
}

std::optional<std::string> start_mission_session(const mission::IssueStartPlan& plan) {
  // Works on a local copy, so a starter installed meanwhile does not disturb this call.
  MissionSessionStarter starter = g_starter.get();
  if (!starter) {
    system::log_line("mission", fmt::format("{} launched without a session: no session starter",
                                            plan.mission ? std::to_string(*plan.mission) : std::string("?")));
    return std::nullopt;
  }
  // By now the launch has already happened, so an exception from the starter becomes a log line
  // and no session id instead of failing the command.
  try {
    return starter(plan);
  } catch (const std::exception& e) {
    system::log_line("mission", fmt::format("session start failed: {}", e.what()));
    return std::nullopt;
  }
}

void set_mission_session_hooks(MissionSessionHooks hooks) {
  g_hooks.set(std::move(hooks));
}

MissionSessionHooks mission_session_hooks() {
  return g_hooks.get();
}

void set_mission_admission(system::AdmissionState* gate) { g_gate = gate; }

[[nodiscard]] std::expected<mission::Hub, std::string> checked_project_folder(std::string_view project) {
  auto hub_folder = hub_dir_of_project(project);
  if (!hub_folder) return std::unexpected(hub_folder.error());
  // With the error code, a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(*hub_folder, ec)) return std::unexpected(std::string("There is no such project."));
  return mission::open_hub(*hub_folder);
}

std::optional<StartWait> start_wait_reason(std::string_view project, const mission::Hub& hub, bool by_user,
                                           std::optional<std::int64_t> mission) {
  (void)by_user;  // the gate ranks users' starts by the queue order, not here
  if (smoke_mode_arg() || is_measuring()) return std::nullopt;
  system::AdmissionState* gate = g_gate.load();
  if (!gate) gate = &system::admission_state();
  // The live counts are brought up to date before the gate is asked, as its decision would
  // otherwise rest on old numbers.
  missions::refresh_live_mission_counts(*gate, project);
  auto wait = gate->admit_mission_start(std::string(project), missions::live_mission_count(hub.hub_folder), mission);
  if (!wait) return std::nullopt;
  // Every kind of wait other than memory is reported as "place".
  return StartWait{wait->kind == system::WaitKind::memory ? "memory" : "place", std::move(wait->detail)};
}

std::string actor_name() { return system::ui_is_korean() ? "나" : "Me"; }

}  // namespace bm::app::bodies
