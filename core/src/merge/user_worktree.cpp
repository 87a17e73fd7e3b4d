/*
 * Gives project::create_worktree the two steps it needs for a work branch, making it with its
 * missions and refreshing it, both bound to this hub folder.
 */
#include "merge/user_worktree.h"

#include <optional>

#include "merge/work_branch_refresh.h"
#include "mission/worktrees/work_branch_make.h"
#include "project/project_ops.h"

namespace bm::merge {
namespace fs = std::filesystem;

std::expected<std::string, std::string> create_user_worktree(const fs::path& hub_folder, std::string_view branch,
                                                             const std::optional<std::string>& base) {
  project::WorkBranchSteps steps;
  steps.make = [&](const fs::path& project, const std::string& work) {
    return mission::make_work_branch_with_missions(hub_folder, work, project).has_value();
  };
  steps.refresh = [&](const fs::path& project, const std::string& work) -> std::expected<void, std::string> {
    // Passing false lets origin be fetched first; a Conflict or CheckoutBusy outcome still counts
    // as success here, and only error text is handed on.
    auto refreshed = refresh_work_branch(hub_folder, project, work, false, RefreshMode::BeforeNewWork);
    if (!refreshed) return std::unexpected(refreshed.error());
    return {};
  };
  return project::create_worktree(hub_folder, branch, base, steps);
}

}  // namespace bm::merge
