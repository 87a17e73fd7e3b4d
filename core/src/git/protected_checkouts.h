#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/main_guard.h"

namespace bm::git {

// Whether agents in the folder must hand code changes to missions rather than change
// code there: a main or work branch, the main checkout, or the merge target. Logged.
bool must_hand_changes_to_missions(const std::filesystem::path& folder, const std::optional<std::string>& target);
// A work branch name of any user: "brindlemor" or "brindlemor-...", "refs/heads/" allowed.
bool is_brindlemor_branch(std::string_view name);
// The canonical top level of the folder when agents there must hand changes to missions.
std::optional<std::string> protected_top_level(const std::filesystem::path& folder,
                                               const std::optional<std::string>& target);

// The guard folder of a working folder whose checkout agents must hand changes to
// missions from (the hub's merge target counts), else none.
std::optional<std::filesystem::path> main_guard_dir(const std::filesystem::path& folder, const std::string& hub);

// Each checkout handled, with the guard installer's outcome for it.
using GuardedCheckouts = std::vector<std::pair<std::filesystem::path, GuardInstallOutcome>>;
// Guards the project's checkout and every other worktree of it on a protected branch.
GuardedCheckouts guard_protected_checkouts(const std::filesystem::path& checkout,
                                           const std::filesystem::path& companion,
                                           const std::optional<std::filesystem::path>& hub);

}  // namespace bm::git
