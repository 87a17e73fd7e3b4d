#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merge/merge_line_state.h"
#include "mission/hub_context.h"
#include "shell/dispatcher.h"

namespace bm::app::bodies {

// Merges one mission into its base now, as the merge autopilot would, then tells its
// agent what came of it; answers the project's mission list, or the sentence that
// refused the merge.
shell::CommandResult merge_mission(const std::string& project, std::int64_t id);

// What one run of a project's merge line came to.
struct MergeLineRecord {
  std::vector<std::int64_t> merged;
  std::optional<std::int64_t> conflict;  // the first mission that clashed with its base
  std::optional<std::string> refused;    // the first refusal's sentence
  std::vector<std::int64_t> conflicts;
  std::vector<std::int64_t> waiting;
};
struct MergeLineRun {
  MergeLineRecord record;
  std::vector<std::pair<std::int64_t, std::string>> words;  // what each mission's agent must be told
  // Missions the line merged by hand whose merged tree then failed its check, with what
  // the check said, in the line's order.
  std::vector<std::pair<std::int64_t, std::string>> merged_check_failed;
  // What sending each of those back to its agent came to.
  std::vector<std::pair<std::int64_t, merge::GradingOutcome>> sent_back;
};

// Runs the project's merge line once: each waiting mission merges in its line's order; a
// mission that does not merge does not stop the others, except those whose branch holds
// its work. Every merge outcome is turned into the words for its agent.
MergeLineRun run_merge_line(const mission::Hub& hub);

// Runs the merge line, then sends back to its agent every mission whose merged tree
// failed its check (moving them from `merged_check_failed` to `sent_back`).
MergeLineRun merge_line_and_send_back(const mission::Hub& hub);

// Runs the merge line with its send-backs, tells the agents, sweeps the merged missions' leftover worktrees
// and answers {merged, conflict, refused, conflicts, waiting}.
shell::CommandResult merge_line(const std::string& project);

}  // namespace bm::app::bodies
