#pragma once
#include <expected>
#include <filesystem>

#include "git/git_failure.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// Whether commits made for the hub's missions carry the co-author trailer: the
// `commitCoAuthor` setting of the data folder the hub lies in (on unless false).
bool co_author_on_for_hub(const Hub& hub);

// Commits what an agent left uncommitted in the mission's worktree, with the mission's
// remaining-work message. A worktree that is missing, clean, or whose status cannot be
// read (other than by a time-out) has nothing to commit. A commit refused by a hook is a
// failure whose text begins "a commit hook refused it:".
[[nodiscard]] std::expected<void, git::GitFailure> commit_remaining_work(const Hub& hub, const hub::Mission& mission,
                                                           const std::filesystem::path& worktree);

}  // namespace bm::mission
