#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/mission_record.h"
#include "merge/merge_line_state.h"
#include "merge/partial_merge.h"
#include "mission/checks/merged_tree_run.h"
#include "mission/hub_context.h"

namespace bm::merge {

// Builds the words for the agent from the mission's label and its refreshed record.
using WordsBuilder = std::function<std::string(std::string_view label, const hub::Mission&)>;

// The graded mission record and whether all its checks passed, or one sentence of failure.
struct GradedMission {
  hub::Mission mission;
  bool passed = false;
};
using GradeMissionChecks = std::function<std::expected<GradedMission, std::string>(const mission::Hub&, std::int64_t)>;

// What the send-back ladder and its entry points need from the mission's check run and
// the mission engine's partial abort.
struct LadderServices {
  PartialAbort abort_partly;
  GradeMissionChecks grade_checks;
  // The worktree's submodule changes only the agent can settle; none when unset.
  std::function<std::vector<std::string>(const std::filesystem::path& worktree)> submodules_needing_agent;
  // Carries check passes and base verdicts across a base merge that cannot affect them
  // (the mission and its base branch, old head, old base, new head, new base); gives the
  // two counts. Nothing carried when unset.
  std::function<std::pair<std::size_t, std::size_t>(
      const std::filesystem::path& worktree, const hub::Mission& mission, const std::string& base,
      const std::string& old_head, const std::string& old_base, const std::string& new_head,
      const std::string& new_base)>
      carry_across_base;
};

// The one send-back ladder: rounds 1 to 3 to the same agent, then once to an agent of
// another engine, then a partial merge, then the user with an alert.
GradingOutcome send_back_to_agent(const mission::Hub& hub, std::int64_t mission, std::string_view label,
                                  std::string_view reason, const WordsBuilder& words, const LadderServices& services);

// Re-grades a mission after its base was taken in; true when it passed and may merge again.
bool regrade_after_clash(const mission::Hub& hub, std::int64_t mission, const LadderServices& services);

// Why a mission goes back to its agent from outside the grading rounds.
struct MergedByHandCheckFailed {
  std::string text;  // what the merged-tree check said
};
using SendBackReason = std::variant<MergedByHandCheckFailed>;

// Takes the mission through the send-back ladder for the reason; gives the ladder's
// outcome, or nothing when the mission was not sent back.
std::optional<GradingOutcome> send_back_mission(const mission::Hub& hub, std::int64_t mission,
                                                const SendBackReason& reason, const LadderServices& services);

// The words for the agent when a mission merged by hand failed its merged-tree check.
std::optional<std::string> recheck_hand_merged(const mission::Hub& hub, std::int64_t mission,
                                               const std::optional<mission::MergedTreeRun>& merged_check,
                                               const LadderServices& services);

std::string failed_grading_words(std::string_view label, const hub::Mission& mission);
std::string take_over_words(std::string_view label, std::int64_t round, std::int64_t mission, std::string_view words);

// Keeps the words as `undelivered` for the watchdog to hand over.
void keep_words_for_agent(const mission::Hub& hub, std::int64_t mission, std::string_view words);

// Why words kept for an agent did not reach it.
enum class UndeliveredCause { no_agent, session_stayed };

// Keeps words that reached no agent for the line's next try, or for the user (with an
// alert) once trying again cannot help. Only a running mission keeps them.
void retry_undelivered_words(const std::filesystem::path& hub, std::int64_t mission, const std::string& words,
                             UndeliveredCause cause);
// Removes the mission's kept words after they reached its agent.
void clear_undelivered_words(const std::filesystem::path& hub, std::int64_t mission);

// One short text per criterion whose check has not passed: its text and the end of its output.
std::vector<std::string> unmet_criteria_lines(const hub::Mission& mission);

// Removes `starts` and `startHead`; logs when the mission had a session count.
void reset_start_count(hub::Mission& mission, std::string_view reason);

}  // namespace bm::merge
