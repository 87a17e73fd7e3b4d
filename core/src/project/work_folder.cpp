#include "project/work_folder.h"

#include "git/submodules.h"
#include "git/worktree_list.h"

namespace bm::project {

namespace fs = std::filesystem;

fs::path work_folder_among_worktrees(const fs::path& project_folder, std::string_view worktree) {
  if (worktree.empty() || git::paths_match(project_folder, fs::path(std::string(worktree)))) return project_folder;
  // Every worktree git knows counts, wherever it lies: the user may keep one anywhere.
  auto listed = git::list_worktrees_porcelain(project_folder, true);
  if (!listed) return project_folder;
  for (const auto& entry : *listed)
    if (git::paths_match(fs::path(entry.path), fs::path(std::string(worktree)))) return fs::path(entry.path);
  return project_folder;
}

}  // namespace bm::project
