// The two endings that stop a mission as a whole: closed as a duplicate, or waiting on
// something outside the project. Both free the worktree; the board issue follows.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "mission/abort/partial_abort.h"
#include "mission/hub_context.h"

namespace bm::mission {

// What the abort gathered before the ending.
struct WholeAbortFacts {
  std::int64_t mission_id = 0;
  std::string reason;        // trimmed
  std::string short_reason;  // its first line, at most 200 characters
  std::string by;
  double now = 0;             // seconds since 2001
  bool kind_chosen = false;   // no kind was given
  std::optional<std::filesystem::path> worktree;  // `directory`, when it existed
  std::optional<std::string> agent;               // `agent` as it was at the start
  std::optional<std::string> mission_branch;
  std::optional<std::string> base_branch;
  bool repository = false;
  std::uint64_t ahead = 0;
  std::optional<std::int64_t> issue;
};

// Mission "merged" and finished, its issue "done"; worktree and branch gone.
[[nodiscard]] std::expected<AbortOutcome, std::string> abort_as_duplicate(const Hub& project, const WholeAbortFacts& facts);
// Mission and issue "waiting" on the outside dependency; a branch with work of its own
// is kept. Refused when the reason names nothing outside.
[[nodiscard]] std::expected<AbortOutcome, std::string> abort_as_blocked(const Hub& project, const WholeAbortFacts& facts);

// Commits of the branch not in the base branch, in the project folder; 0 when git fails.
std::optional<std::uint64_t> commits_ahead(const std::filesystem::path& project, const std::string& base,
                                           const std::string& branch);

}  // namespace bm::mission
