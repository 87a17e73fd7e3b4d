#include "work_folder.h"

#include "hub_changed.h"
#include "project/work_folder.h"

namespace bm::app {

std::expected<std::filesystem::path, std::string> project_work_folder(std::string_view project,
                                                                      const std::optional<std::string>& worktree) {
  auto folder = find_project_folder(project);
  if (!folder) return std::unexpected(folder.error());
  return project::work_folder_among_worktrees(*folder, worktree.value_or(std::string()));
}

}  // namespace bm::app
