#pragma once
#include <chrono>

namespace bm::project {

// The monotonic clock of the worktree-state caches. Tests move it forward to age
// entries without sleeping; it never goes back.
std::chrono::steady_clock::time_point sidebar_now();
void advance_sidebar_clock_for_testing(std::chrono::steady_clock::duration by);

}  // namespace bm::project
