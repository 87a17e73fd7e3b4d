#include "commands/desk_changes.h"

#include <filesystem>
#include <string>

#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "desktop_paths.h"
#include "git/change_actions.h"
#include "git/change_review.h"
#include "git/viewed_marks.h"
#include "mission/worktrees/folder_missions.h"
#include "project/worktree_state.h"
#include "shell/args.h"
#include "system/app_settings.h"
#include "system/paths.h"
#include "task_frame.h"
#include "work_folder.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

// After a change to the folder's files: the sidebar counts it again.
void announce_worktree_change(const WorkFolderArgs& where, const std::filesystem::path& folder) {
  project::mark_worktree_dirty(folder.string());
  bodies::notify_missions_changed(where.project, {"worktrees"});
}

CommandResult changes_list_command(const Json& args) {
  constexpr std::string_view kName = "changes_list";
  auto where = read_work_folder_args(args, kName);
  if (!where) return std::unexpected(where.error());
  return run_body(kName, {.reports = true, .releases_memory = true}, [&]() -> CommandResult {
    auto folder = project_work_folder(where->project, where->worktree);
    if (!folder) return std::unexpected(folder.error());
    return git::change_review_json(git::review_changes(system::data_dir(), *folder));
  });
}

CommandResult changes_viewed_command(const Json& args) {
  constexpr std::string_view kName = "changes_viewed";
  auto where = read_work_folder_args(args, kName);
  if (!where) return std::unexpected(where.error());
  auto path = shell::required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  auto hash = shell::optional_arg<std::string>(args, "hash", kName);
  if (!hash) return std::unexpected(hash.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(where->project, where->worktree);
    if (!folder) return std::unexpected(folder.error());
    auto marked = git::set_viewed_mark(system::data_dir(), *folder, *path, *hash);
    if (!marked) return std::unexpected(marked.error());
    return Json(nullptr);
  });
}

CommandResult changes_discard_command(const Json& args) {
  constexpr std::string_view kName = "changes_discard";
  auto where = read_work_folder_args(args, kName);
  if (!where) return std::unexpected(where.error());
  auto path = shell::required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(where->project, where->worktree);
    if (!folder) return std::unexpected(folder.error());
    auto discarded = git::discard_change(*folder, *path, move_to_trash);
    if (!discarded) return std::unexpected(discarded.error());
    announce_worktree_change(*where, *folder);
    return Json(nullptr);
  });
}

CommandResult changes_commit_command(const Json& args) {
  constexpr std::string_view kName = "changes_commit";
  auto where = read_work_folder_args(args, kName);
  if (!where) return std::unexpected(where.error());
  auto message = shell::required_arg<std::string>(args, "message", kName);
  if (!message) return std::unexpected(message.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(where->project, where->worktree);
    if (!folder) return std::unexpected(folder.error());
    auto hub = hub_dir_of_project(where->project);
    if (!hub) return std::unexpected(hub.error());
    auto key = mission::ticket_key_for_folder(*hub, *folder);
    bool coauthor = system::load_settings(system::data_dir()).commit_co_author.value_or(true);
    auto committed = git::commit_all_changes(*folder, *message, key, coauthor);
    if (!committed) return std::unexpected(committed.error());
    announce_worktree_change(*where, *folder);
    return Json(*committed);
  });
}

const shell::CommandRow kRows[] = {
    {"changes_list", "project,worktree", changes_list_command},
    {"changes_viewed", "project,worktree,path,hash", changes_viewed_command},
    {"changes_discard", "project,worktree,path", changes_discard_command},
    {"changes_commit", "project,worktree,message", changes_commit_command},
};

}  // namespace

std::span<const shell::CommandRow> desk_changes_commands() { return kRows; }

}  // namespace bm::app::commands
