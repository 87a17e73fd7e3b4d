#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"

namespace bm::mission {

// What a watchdog found for one mission's agent session; the timer step carries it out.
struct StallNothing {
  bool operator==(const StallNothing&) const = default;
};
struct StallFailed {
  std::string error;
  bool operator==(const StallFailed&) const = default;
};
// Type the text into that live session.
struct StallSendText {
  std::string session;
  std::string text;
  bool operator==(const StallSendText&) const = default;
};
// The change is saved already; nothing more to do.
struct StallSettled {
  bool operator==(const StallSettled&) const = default;
};
// Forget the retired session and start a new one with the plan.
struct StallHandOver {
  IssueStartPlan start;
  std::string retired_session;
  bool operator==(const StallHandOver&) const = default;
};
using StallOutcome = std::variant<StallNothing, StallFailed, StallSendText, StallSettled, StallHandOver>;

// Seconds of quiet after which a session counts as stalled idle.
inline constexpr double kIdleSeconds = 90;
inline constexpr double kGoalLoopIdleSeconds = 25;

// Whether the live session working the mission sits idle, and what then: a nudge, a
// goal-loop continuation, a goal loop stopped after six hours, or a hand-over to a new
// session (on another engine when its own is at its usage limit). `now` is Unix time.
StallOutcome watch_goal_progress(const Hub& hub, std::int64_t mission_id, std::string_view author, double now,
                                 double now_2001);

// The engine that takes a handed-over mission: another one only when `engine` is at its
// usage limit.
std::optional<std::string> choose_handover_engine(std::int64_t mission_id, std::string_view engine,
                                                  const std::filesystem::path& data, std::string_view search_path);

}  // namespace bm::mission
