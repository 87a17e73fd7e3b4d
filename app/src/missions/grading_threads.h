// The threads that carry the grading rounds out: "grade" grades one project and closes
// the sessions of what it merged, "grade-later" asks again after a cooldown, and
// "line-watch" cuts the hung gradings of every project so they go back to their agents.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "merge/project_grading.h"
#include "missions/grading_rounds.h"

namespace bm::app::missions {

// Whether a mission is to be graded now: the test the companion's takeover asks too.
using merge::mission_due_for_grading;
using merge::mission_due_for_grading_at;

// Steps 1 to 4 of the "grade" thread, the body a round runs unless one was set: the
// project's round through the merge pipeline when one of its missions is due.
RoundOutcome grade_project_round_now(const std::string& project, std::shared_ptr<RoundState> token);

// The body of the "grade" thread: the round, then the merged missions' sessions, then
// the round's end (always).
void grade_project_thread(const std::string& project, std::shared_ptr<RoundState> token);

// The body of the "grade-later" thread: sleeps the delay, clears the project's
// grade-later mark and asks for a round.
void grade_later_thread(const std::string& project, std::chrono::nanoseconds delay);

// The body of the "line-watch" thread: every project's hung gradings are cut, and a
// grading cut often enough goes back to its agent when its thread ends.
void line_watch_thread(const std::filesystem::path& data);
// One pass of it at a given instant of the monotonic clock.
void line_watch_pass(const std::filesystem::path& data, std::chrono::steady_clock::time_point now);

// After-turn threads that wait for an agent to end its turn before its session closes;
// the one process-wide count the takeover waits on too.
inline std::atomic<std::uint32_t>& after_turn_threads() { return merge::after_turn_jobs(); }

// Closes (or, while the agent's turn goes on, leaves an "after-turn" thread to close) the
// session of each merged mission of the hub; true when anything merged.
bool close_merged_sessions(const std::filesystem::path& hub, const std::vector<std::int64_t>& merged);

// What the "grade" thread calls once merges may have made room: the real queued-start
// step unless a test set another.
void set_queued_start_step_for_testing(std::function<void()> step);

}  // namespace bm::app::missions
