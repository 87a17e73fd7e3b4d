#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/check_outcomes.h"
#include "mission/hub_context.h"

namespace bm::mission {

// What an abort has gathered before it ends the mission partly: the reason, who asked,
// the mission as checked (with the repository's merge-check criterion when one was
// asked for) and the checks' verdicts.
struct PartialAbortFacts {
  std::int64_t mission_id = 0;
  std::string reason;        // trimmed
  std::string short_reason;  // for the progress line
  std::string by;
  double now = 0;  // seconds since 2001
  hub::Mission checked;
  std::vector<CheckOutcome> results;
  std::vector<std::int64_t> merge_check_ids;
  std::vector<std::int64_t> passing_ids;
  std::uint64_t passed_count = 0;
  std::vector<std::int64_t> failing_merge_checks;
};

// How an abort ended: the saved mission, and what the caller still has to do.
struct AbortOutcome {
  hub::Mission mission;
  std::optional<std::filesystem::path> worktree;  // a worktree to free
  std::optional<std::string> agent;               // an agent to tell
  std::optional<std::string> message;             // the text for that agent
};

// Keeps the passing criteria and puts the mission back into the merge line as finished;
// the dropped ones are recorded for the follow-up ticket made after the merge.
[[nodiscard]] std::expected<AbortOutcome, std::string> abort_partially(const Hub& hub, const PartialAbortFacts& facts);
// The repository's merge check failed, so nothing can merge: the mission goes back to
// its agent, running, with the failing checks listed.
[[nodiscard]] std::expected<AbortOutcome, std::string> send_back_for_merge_check(const Hub& hub, const PartialAbortFacts& facts);

// The message for the agent: a header and one line per criterion whose last check failed.
std::string merge_check_refusal_text(const std::vector<hub::Criterion>& criteria);

}  // namespace bm::mission
