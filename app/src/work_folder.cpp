/*
 * Reads the project and worktree from a command's arguments and resolves them to the folder to
 * work in. The two steps are separate, and each passes the first error it meets back unchanged.
 */
#include "work_folder.h"

#include <optional>

#include "hub_changed.h"
#include "project/work_folder.h"
#include "shell/args.h"

namespace bm::app {

std::expected<std::filesystem::path, std::string> project_work_folder(std::string_view project,
                                                                      const std::optional<std::string>& worktree) {
  auto folder = find_project_folder(project);
  if (!folder) return std::unexpected(folder.error());
  // An absent worktree is handed on as empty text, so the callee has one form to deal with.
  return project::work_folder_among_worktrees(*folder, worktree.value_or(std::string()));
}

std::expected<WorkFolderArgs, std::string> read_work_folder_args(const Json& args, std::string_view name) {
  auto project = shell::required_arg<std::string>(args, "project", name);
  if (!project) return std::unexpected(project.error());
  auto worktree = shell::optional_arg<std::string>(args, "worktree", name);
  // The argument is optional, yet reading it can still fail, and that error is returned rather
  // than treated as absent.
  if (!worktree) return std::unexpected(worktree.error());
  return WorkFolderArgs{std::move(*project), std::move(*worktree)};
}

}  // namespace bm::app
