// A project's due missions graded and merged as the desktop program grades them, with the
// hooks a caller that stands in for it (the companion's takeover) needs: whether it may go
// on, what to do while a merged mission's session still works, where sent-back words go.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "merge/merge_line_state.h"
#include "mission/hub_context.h"

namespace bm::merge {

// True when the mission is to be graded in this round, now: it runs, its agent finished,
// nobody holds it (paused, aborted, stuck or held for clean-up by a live process), its
// worktree is there, and a refusal it carries is due for a retry (20 s after the first
// try, doubling up to 160 s, then every 180 s; a clash with uncommitted base work never).
bool mission_due_for_grading(const hub::Mission& mission);
// The same at a time in seconds since 2001-01-01 UTC.
bool mission_due_for_grading_at(const hub::Mission& mission, double now);
// Some mission of the hub is due now.
bool project_has_mission_due(const std::filesystem::path& hub_folder);

// The project's hub with its project folder, which must still be there.
[[nodiscard]] std::expected<mission::Hub, std::string> open_worktree_pool(const std::filesystem::path& hub_folder);

struct GradingHooks {
  // Asked with the mission right before its grading starts; once it says no, neither that
  // mission nor any after it is started.
  std::function<bool(const hub::Mission&)> may_go_on;
  // Called when the mission is ready to merge while its worktree may still hold a
  // session; the merge does not wait on it.
  std::function<void(const hub::Mission&)> session_still_busy;
  // Called with the re-read mission and the words for its agent when grading sent it back.
  std::function<void(const hub::Mission&, const std::string& words)> sent_back;
};

struct MissionGraded {
  std::int64_t mission = 0;
  GradingOutcome outcome;  // never GradingFailed: failures are logged by the round
};

// One grading round of the project, the gradings as many at once as the machine allows.
std::vector<MissionGraded> grade_project_missions(const mission::Hub& pool, const GradingHooks& hooks);

// The outcome's name in log lines: "Merged", "Deferred", "SentBack", ...
std::string outcome_name(const GradingOutcome& outcome);

// Jobs waiting for an agent's turn to end, process-wide.
std::atomic<std::uint32_t>& after_turn_jobs();
// Runs the job now when the session's turn has finished; otherwise on an "after-turn"
// thread once it has (or two minutes passed), counted in `after_turn_jobs` meanwhile.
// False when the job had to run at once because no thread could be started.
bool run_after_turn(const std::filesystem::path& data, const std::string& session, std::function<void()> job);

}  // namespace bm::merge
