// Merged missions whose worktree outlived their merge (its clean-up was put off or failed).
#pragma once
#include <cstdint>
#include <vector>

#include "mission/hub_context.h"

namespace bm::merge {

struct LeftoverSweep {
  std::vector<std::int64_t> kept;     // work there would be lost
  std::vector<std::int64_t> retired;  // folder given back and branch deleted
};

// Looks at each merged mission whose recorded worktree is still checked out on its
// branch: one with uncommitted changes, or with commits its base branch lacks, is kept
// and logged; the others are retired as a merged worktree is. A worktree whose agent
// session still runs is left to the clean-up that waits for its turn.
LeftoverSweep sweep_mission_leftovers(const mission::Hub& hub);

}  // namespace bm::merge
