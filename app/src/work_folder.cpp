#include "work_folder.h"

#include "git/submodules.h"
#include "git/worktree_list.h"
#include "hub_changed.h"

namespace bm::app {

std::expected<std::filesystem::path, std::string> project_work_folder(std::string_view project,
                                                                      const std::optional<std::string>& worktree) {
  auto folder = find_project_folder(project);
  if (!folder) return std::unexpected(folder.error());
  if (!worktree || worktree->empty()) return *folder;
  auto listed = git::list_worktrees_porcelain(*folder, true);
  if (!listed) return *folder;
  for (const auto& entry : *listed)
    if (git::paths_match(std::filesystem::path(entry.path), std::filesystem::path(*worktree)))
      return std::filesystem::path(entry.path);
  return *folder;
}

}  // namespace bm::app
