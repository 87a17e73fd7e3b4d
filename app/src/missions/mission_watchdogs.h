// The timer's watchdogs over every project: quiet agent sessions of missions in progress,
// and tickets waiting on something.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/board/issue_start_plan.h"

namespace bm::app::missions {

// The ways out of a watchdog pass; the defaults are the program's own.
struct WatchdogServices {
  std::function<double()> now;  // Unix seconds
  // Types the text into the live session, on a thread of its own.
  std::function<void(const std::filesystem::path& data, const std::string& session, const std::string& text)>
      send_text;
  // Drops the window's connections to a session that was handed over.
  std::function<void(const std::string& session)> forget_session;
  std::function<std::optional<std::string>(const mission::IssueStartPlan& plan)> start_session;
  std::function<void(std::string_view project, std::vector<std::string> areas)> notify;
};
WatchdogServices default_watchdog_services();

// Every mission in progress with an agent label gets the goal-progress watchdog; its
// nudges are typed, its hand-overs started. "missions" and "issues" are announced for
// each project where anything happened.
void recover_dead_mission_sessions(const std::filesystem::path& data, const WatchdogServices& services);

// The waiting watchdog over every project; gives the soonest usage-limit reset it
// scheduled (Unix seconds), if any.
std::optional<double> sweep_waiting_watchdogs(const std::filesystem::path& data, const WatchdogServices& services);

}  // namespace bm::app::missions
