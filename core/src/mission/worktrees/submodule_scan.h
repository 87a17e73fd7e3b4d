// Changes inside a worktree's submodules, which the worktree's own status does not show:
// one scan, a full restore after grading, and a clean of untracked files before a retry.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bm::mission {

// "<path>: moved off <commit>" or "<path>/<status line of the submodule>".
using SubmoduleChange = std::string;

// Moved-off notes first in git's order, then each submodule's file entries in that order.
std::vector<SubmoduleChange> submodule_status_scan(const std::filesystem::path& worktree);
// Resets every submodule to its recorded commit and removes what it holds; logs the outcome.
void restore_submodules(std::int64_t mission_id, const std::filesystem::path& worktree);
// Removes untracked files inside submodules and gives the changes left for the agent.
std::vector<SubmoduleChange> submodules_needing_agent(std::int64_t mission_id, const std::filesystem::path& worktree);

}  // namespace bm::mission
