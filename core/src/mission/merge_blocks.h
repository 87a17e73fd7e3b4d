// What the publish flow needs of the merge side: the work an agent left uncommitted,
// how a publish that did not happen is kept on the mission, and the merge title. Kept
// in a namespace of their own so the merge engine's fuller forms can take their place.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/hub_context.h"
#include "mission/mission_record.h"

namespace bm::mission::blocks {

// A git command that did not go through: busy (a lock or a time-out), or refused.
struct GitFailure {
  enum class Kind { busy, failed };
  Kind kind = Kind::failed;
  std::string text;
};

// Commits what the worktree still holds under the mission's commit form; nothing when
// it is clean or gone.
std::expected<void, GitFailure> commit_remaining_work(const Hub& hub, const Mission& mission,
                                                      const std::filesystem::path& worktree);
// Keeps on the mission why git was busy; the sentence the caller reports.
std::string note_git_busy(const Hub& hub, Mission& mission, std::string_view word, std::string_view error);
// Blocks the mission with the reason and counts the try; the reason, or the save's error.
std::string bump_blocked_tries(const Hub& hub, Mission& mission, std::string_view reason);
// "20s", "1m20s", "1h05m": the delay before a blocked mission is tried again.
std::string blocked_retry_delay_text(std::int64_t tries);

// The mission's commit text, its title, then the subjects of the commits from its base
// branch to head in the folder (merges left out).
std::vector<std::optional<std::string>> recent_commit_subjects(const Mission& mission,
                                                               const std::filesystem::path& folder,
                                                               std::string_view head);
// "[KEY] Merge mission N: summary", the summary the first Latin text that is no merge.
std::string merge_title(const std::optional<std::string>& ticket, std::int64_t mission,
                        const std::vector<std::optional<std::string>>& texts);
// "<prefix>-<issue>" of the hub's first issue worked by the mission.
std::optional<std::string> mission_ticket_key(const Hub& hub, std::int64_t mission);

}  // namespace bm::mission::blocks
