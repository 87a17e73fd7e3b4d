#pragma once
#include <string>

#include "project/worktree_state.h"

namespace bm::project {

// What the sidebar decided about a worktree before looking at its files.
struct ProbeFacts {
  std::string path;
  std::string branch;        // short name, empty when detached
  std::string mission_base;  // empty when no mission works there
  std::string base;          // compared with this unless against upstream
  bool target = false;
  bool against_upstream = false;
};

// Looks at the worktree's git files: a few stats and two small reads, no git process.
WorktreeProbe probe_worktree(const ProbeFacts& facts);

}  // namespace bm::project
