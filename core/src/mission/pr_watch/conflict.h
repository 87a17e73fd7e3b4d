// A merge conflict seen coming (merging a base into a branch would conflict) turned into
// one conflict-resolution mission, at most once for each pair of commits.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/mission_record.h"
#include "mission/pr_watch/watch_state.h"

namespace bm::mission {

struct ConflictForecast {
  std::string base;    // as given: origin/main, or a branch name
  std::string branch;  // the branch the base would be merged into
  std::string base_commit;
  std::string branch_commit;
  std::vector<std::string> files;  // may be empty
  bool operator==(const ConflictForecast&) const = default;
};

// "conflict:<base>@<base commit>..<branch>@<branch commit>".
std::string conflict_key(const ConflictForecast& forecast);

// The commit a reference names, or none.
std::optional<std::string> resolve_commit(const std::filesystem::path& repo, std::string_view reference);
// None for a clean merge, an unknown name, the same commit on both sides, or a probe
// that could not be read (logged under "self-heal").
std::optional<ConflictForecast> predict_merge_conflict(const std::filesystem::path& repo, std::string_view base,
                                                       std::string_view branch);

struct AlreadyHandled {};
using ConflictQueued = std::variant<hub::Mission, AlreadyHandled>;

// Queues the conflict's mission on the target branch unless its key is handled, and
// adds the key to the state (which the caller saves).
[[nodiscard]] std::expected<ConflictQueued, std::string> queue_conflict_followup(
    const std::filesystem::path& hub_folder, const std::filesystem::path& repo, std::string_view target_branch,
    const ConflictForecast& forecast, const std::optional<std::string>& pr_url, PrWatchState& state);

// The whole round for one branch: forecast, queue, remember. None: nothing to do.
[[nodiscard]] std::expected<std::optional<hub::Mission>, std::string> conflict_self_heal(
    const std::filesystem::path& hub_folder, const std::filesystem::path& repo, std::string_view branch,
    std::string_view base);

}  // namespace bm::mission
