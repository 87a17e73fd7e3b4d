#pragma once
// Readable test failure output for worktree badges.
#include <fmt/format.h>

#include <ostream>

#include "project/worktree_state.h"

namespace bm::project {

inline void PrintTo(const WorktreeState& state, std::ostream* out) {
  *out << fmt::format("{{{} base '{}' target {} changed {} ahead {} behind {}}}", state.path, state.base, state.target,
                      state.changed, state.ahead, state.behind);
}

}  // namespace bm::project
