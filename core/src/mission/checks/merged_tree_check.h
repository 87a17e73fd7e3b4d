#pragma once
#include <optional>
#include <string>

#include "hub/mission_record.h"
#include "mission/after_merge/after_merge_claim.h"
#include "mission/hub_context.h"
#include "mission/merging/merge_outcome.h"

namespace bm::mission {

// Runs the repository's merged-tree check on a merge just made, under the merge lock
// the merge still holds. None: the merge stands (checked, skipped by a signed marker, or
// nothing to check). Otherwise the merge was taken back out of the base branch and the
// outcome says why; the lock has then been released.
std::optional<MergeOutcome> check_merged_tree(const Hub& hub, hub::Mission& mission, LandedMerge& landed,
                                              const std::string& before);

}  // namespace bm::mission
