#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"
#include "shell/events.h"
#include "system/admission.h"
#include "system/wait_detail.h"

namespace bm::app::bodies {

// What the mission bodies need from the rest of the program, set once at start-up (and
// by tests): where "hub-changed" goes, and who starts a launched mission's agent session.

// The window's event bus; with none, change notices are dropped.
void set_mission_events(const shell::EventBus* events);
void notify_missions_changed(std::string_view project, std::vector<std::string> areas);

// Starts (or wakes) the agent session of a launch and gives its id, or none when no
// session was started (the starter logs why). Until the program installs one, launched
// missions get no session and the fact is logged.
using MissionSessionStarter = std::function<std::optional<std::string>(const mission::IssueStartPlan& plan)>;
void set_mission_session_starter(MissionSessionStarter starter);
std::optional<std::string> start_mission_session(const mission::IssueStartPlan& plan);

// Session work that lives with the terminals and the timer thread, installed at start-up.
// Each may be left unset: the step is then skipped and logged.
struct MissionSessionHooks {
  // Drops the window's live terminal connections of a session.
  std::function<void(const std::string& session)> detach_terminal;
  // Starts a sleeping session again on its conversation with the message as its first input.
  std::function<std::expected<void, std::string>(const std::filesystem::path& data, const std::filesystem::path& zor,
                                                 const std::string& session, const std::string& message)>
      wake_session;
  // One grading round for the project's finished missions.
  std::function<void(const mission::Hub& hub)> run_grading_round;
  // The timer thread's queued-start step, run once now.
  std::function<void()> start_due_queued_missions;
};
void set_mission_session_hooks(MissionSessionHooks hooks);
MissionSessionHooks mission_session_hooks();

// The start gate the bodies ask; the process-wide one unless set.
void set_mission_admission(system::AdmissionState* gate);

// The project a window command names, with its hub opened: "There is no such project."
// for a bad or unknown name, else the hub's own refusal.
[[nodiscard]] std::expected<mission::Hub, std::string> checked_project_folder(std::string_view project);

// Why a start of one more mission of the project must wait: the reason word ("place" or
// "memory") and its detail; none in smoke or measuring runs or when it may start.
struct StartWait {
  std::string reason;
  system::WaitDetail detail;
};
std::optional<StartWait> start_wait_reason(std::string_view project, const mission::Hub& hub, bool by_user,
                                           std::optional<std::int64_t> mission);

// "나" in Korean, else "Me".
std::string actor_name();

}  // namespace bm::app::bodies
