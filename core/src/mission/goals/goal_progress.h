#pragma once
#include <cstdint>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// The goal loop's limits: six hours in all, and no more than three stops in a row
// without progress.
inline constexpr double kGoalLoopMaxSeconds = 21600;
inline constexpr std::int64_t kGoalLoopStallLimit = 3;

enum class GoalVerdict { progressed, not_progressed, stop };

struct GoalProgress {
  std::int64_t streak = 0;
  GoalVerdict verdict = GoalVerdict::not_progressed;
};

// 16 hex digits over the worktree's head, status and diff, the passed criteria and the
// agent's progress note.
std::string goal_progress_fingerprint(const hub::Mission& mission);

// One stop of a goal loop: sets `goalStartedAt`, `goalProgressHash` and
// `goalStallStreak` in memory (the caller saves) and says whether the loop goes on.
GoalProgress update_goal_progress(hub::Mission& mission, double now_2001);

// How many times the agent of an ordinary mission is nudged before the mission is handed
// over to a new session.
inline constexpr std::int64_t kAutomaticNudges = 2;

// The automatic nudge `n` (from 1) typed into the quiet session of an ordinary mission.
std::string nudge_text(const Hub& hub, const hub::Mission& mission, std::int64_t n);

// What the agent of a goal-loop mission is told when its turn may not end yet.
std::string goal_continuation_text(const Hub& hub, const hub::Mission& mission, std::int64_t streak, bool progressed);

}  // namespace bm::mission
