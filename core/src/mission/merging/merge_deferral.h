#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "git/git_failure.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"
#include "mission/merging/merge_outcome.h"

namespace bm::mission {

// The ways a merge that did not happen is written on the mission. Each saves the mission
// and gives `NotMerged` with the text for the user.

// Put off to the merge autopilot's next round (`deferKind` {kind, why}); kinds "lock",
// "regrade", "infra", "git". The user always reads that git is busy.
NotMerged defer_merge(const Hub& hub, hub::Mission& mission, std::string_view kind, std::string_view why);
// Out of the merge line with a reason (`blocked`), retried by itself after a delay that
// grows with every block in a row.
NotMerged block_merge(const Hub& hub, hub::Mission& mission, std::string_view reason);
// The left-over work in the base checkout was refused by a commit hook: blocked, and the
// refusal kept in `lastRefusal` for the mission's agent.
NotMerged note_hook_refusal(const Hub& hub, hub::Mission& mission, std::string_view refusal);
// Busy: deferred as "git"; failed: blocked with "Git operation failed: ...".
NotMerged settle_git_failure(const Hub& hub, hub::Mission& mission, const git::GitFailure& failure);

// The retry delay announced for the n-th block in a row: 20 s doubled per try up to the
// fourth, then 180 s.
std::uint64_t block_retry_seconds(std::int64_t tries);

}  // namespace bm::mission
