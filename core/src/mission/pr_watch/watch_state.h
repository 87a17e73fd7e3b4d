// What the pull-request watch and the conflict self-heal already turned into missions,
// per project: `pr-watch.json` in the hub folder, so that one problem makes one mission.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mission {

inline constexpr std::string_view kPrWatchFile = "pr-watch.json";
// The conflict list keeps only this many of its newest keys; the other two grow.
inline constexpr std::size_t kHandledConflictsKept = 200;

struct PrWatchState {
  std::vector<std::string> handled_checks;     // "pr:<n>:check:<name>:<id>"
  std::vector<std::string> handled_comments;   // "pr:<n>:review:<id>", "pr:<n>:comment:<id>"
  std::vector<std::string> handled_conflicts;  // "conflict:<base>@<commit>..<branch>@<commit>"
  bool operator==(const PrWatchState&) const = default;
};

// Appends the key unless the list holds it already; true when it was new.
bool add_handled_key(std::vector<std::string>& list, std::string_view key);
// The same for the conflict list, which then drops its oldest keys past the limit.
bool add_handled_conflict(PrWatchState& state, std::string_view key);

// The stored text: two-space indentation, no final line feed, `handledConflicts` only
// when it holds something.
std::string pr_watch_state_text(const PrWatchState& state);

// Never fails: a missing file is the empty state; an unreadable or invalid one is logged
// and read as empty too.
PrWatchState read_pr_watch_state(const std::filesystem::path& hub_folder);
// Replaces the file whole through a temporary sibling; the system's error text.
[[nodiscard]] std::expected<void, std::string> save_pr_watch_state(const std::filesystem::path& hub_folder,
                                                                   const PrWatchState& state);

}  // namespace bm::mission
