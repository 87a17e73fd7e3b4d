/*
 * Serves the window's sidebar commands: a project's folders and the rows in them, hidden and
 * ordered projects, the sort, hidden pages, and moving or copying a folder to another project.
 * Handlers read their arguments first, and most then do their work inside run_body. Changes to a
 * project's folders go through folder_change, which logs and announces only after success.
 * Settings are stored under a key made from the project's folder, while announcements carry the
 * project text the window sent.
 */
#include "commands/sidebar.h"

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "git/worktree_list.h"
#include "project/folder_transfer.h"
#include "project/sidebar_folders.h"
#include "project/sidebar_pages.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"
#include "workflow/workflow_file.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using shell::CommandResult;

void log(std::string_view message) { system::log_line("sidebar", message); }

// An empty project stands for a change that belongs to no single project, as with the hidden list
// and the project order.
void announce(std::string project, std::vector<std::string> areas) {
  bodies::notify_missions_changed(project, std::move(areas));
}

// The layout names a project by its folder; a project the list does not know goes by
// the text the window gave.
std::string project_key(const std::string& project) {
  auto folder = find_project_folder(project);
  return folder ? folder->string() : project;
}

// Either lookup may fail, and the reason is dropped: callers get an empty optional and carry on
// without a workflows folder. The hub is only tested for being found; its path is not used.
std::optional<fs::path> workflows_folder(const std::string& project) {
  if (!hub_dir_of_project(project)) return std::nullopt;
  auto folder = workflow::workflows_dir_in(system::data_dir(), project);
  return folder ? std::optional<fs::path>(*folder) : std::nullopt;
}

// The project's key and, for a known project, the folders of its git worktrees.
std::pair<std::string, std::vector<std::string>> project_key_and_worktrees(const std::string& project) {
  auto folder = find_project_folder(project);
  // An unknown project answers with its own text and no worktrees, so git is asked only about a
  // folder that was found. The key is the same one project_key gives.
  if (!folder) return {project, {}};
  std::vector<std::string> worktrees;
  for (const auto& entry : git::list_worktrees(*folder)) worktrees.push_back(entry.path);
  return {folder->string(), std::move(worktrees)};
}

// Shared by the commands that store a list: the answer is the list handed back by the storing
// call, or its error text.
CommandResult list_answer(std::expected<std::vector<std::string>, std::string> list) {
  if (!list) return std::unexpected(list.error());
  return Json(*list);
}

// A changing folder command: the work reports its failure; success is logged and told
// to the window as a settings change of the project.
CommandResult folder_change(std::string_view command, const std::string& project, std::string_view done,
                            const std::function<std::expected<Json, std::string>()>& change) {
  // A failed change returns on the next line, before the log and the announcement, so the window
  // is not told to refresh for something that was not stored. The change is called inside run_body
  // while the handler is still on the stack, which is why callers may capture their locals by
  // reference.
  auto outcome = run_body(command, {}, [&]() -> CommandResult { return change(); });
  if (!outcome) return outcome;
  log(fmt::format("sidebar folder {} for {}; emitting settings hub change", done, project));
  announce(project, {"settings"});
  return outcome;
}

CommandResult sidebar_folders_command(const Json& args) {
  auto project = shell::required_arg<std::string>(args, "project", "sidebar_folders");
  if (!project) return std::unexpected(project.error());
  return run_body("sidebar_folders", {}, [&]() -> CommandResult {
    fs::path data = system::data_dir();
    std::string key = project_key(*project);
    if (auto workflows = workflows_folder(*project))
      if (auto merged = project::merge_workflow_folders(data, workflows, key); !merged)
        log(fmt::format("workflow folders of {} not merged: {}", key, merged.error()));
    // Read after the merge, so the view includes what the merge stored. A failed merge is only
    // logged, and the folders are still shown. Nothing is announced here, even when the merge
    // changed something.
    return project::sidebar_folders_view(project::read_sidebar(data), key);
  });
}

CommandResult sidebar_folder_create_command(const Json& args) {
  constexpr std::string_view kName = "sidebar_folder_create";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  // The workflows folder and the key are worked out inside the lambda, so those lookups also run
  // under run_body. Rename and remove do the same.
  return folder_change(kName, *project, "created", [&] {
    return project::create_sidebar_folder(system::data_dir(), workflows_folder(*project), project_key(*project), *name);
  });
}

CommandResult sidebar_folder_rename_command(const Json& args) {
  constexpr std::string_view kName = "sidebar_folder_rename";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  // Spelled "newName" in the JSON, and the row in kRows has to use the same spelling.
  auto new_name = shell::required_arg<std::string>(args, "newName", kName);
  if (!new_name) return std::unexpected(new_name.error());
  return folder_change(kName, *project, "renamed", [&] {
    return project::rename_sidebar_folder(system::data_dir(), workflows_folder(*project), project_key(*project), *name,
                                          *new_name);
  });
}

CommandResult sidebar_folder_remove_command(const Json& args) {
  constexpr std::string_view kName = "sidebar_folder_remove";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  // Only the folder's name is given, so the handling of the rows inside it is left to
  // remove_sidebar_folder.
  return folder_change(kName, *project, "removed", [&] {
    return project::remove_sidebar_folder(system::data_dir(), workflows_folder(*project), project_key(*project), *name);
  });
}

CommandResult sidebar_folder_fold_command(const Json& args) {
  constexpr std::string_view kName = "sidebar_folder_fold";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto collapsed = shell::optional_arg<bool>(args, "collapsed", kName);
  if (!collapsed) return std::unexpected(collapsed.error());
  // Three cases from an optional bool: not given toggles, true folds, false unfolds. `*collapsed`
  // asks whether a value was given and `**collapsed` is the value itself; dropping one star would
  // make an explicit false count as a fold.
  project::FoldRequest request = !*collapsed ? project::FoldRequest::toggle
                                 : **collapsed ? project::FoldRequest::fold
                                               : project::FoldRequest::unfold;
  return folder_change(kName, *project, "fold updated", [&] {
    // Passes no workflows folder, unlike create, rename and remove: folding works from the key and
    // the folder name alone.
    return project::fold_sidebar_folder(system::data_dir(), project_key(*project), *name, request);
  });
}

// {"before": row key} or {"after": row key}.
std::expected<std::optional<project::RowPlace>, std::string> read_place(const Json& args, std::string_view command) {
  auto place = shell::optional_arg<Json>(args, "place", command);
  if (!place) return std::unexpected(place.error());
  // No place is a valid answer, an empty optional, which the move command takes as no reordering.
  if (!*place) return std::optional<project::RowPlace>();
  const Json& value = **place;
  // Exactly one key is accepted, so {} and an object holding both "before" and "after" fall
  // through to the error. {"after": "k3"} becomes RowPlace{true, "k3"}, and {"before": "k3"}
  // becomes RowPlace{false, "k3"}.
  if (value.is_object() && value.size() == 1) {
    auto only = value.begin();
    if ((only.key() == "before" || only.key() == "after") && only.value().is_string())
      return project::RowPlace{only.key() == "after", only.value().get<std::string>()};
  }
  return std::unexpected(shell::invalid_args(
      "place", command, "invalid value: " + shell::describe_json_value(value) + ", expected {\"before\"} or {\"after\"}"));
}

CommandResult sidebar_folder_move_command(const Json& args) {
  constexpr std::string_view kName = "sidebar_folder_move";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto item = shell::required_arg<std::string>(args, "itemKey", kName);
  if (!item) return std::unexpected(item.error());
  // Left empty when not given, and passed to move_sidebar_row as an empty optional.
  auto folder = shell::optional_arg<std::string>(args, "folder", kName);
  if (!folder) return std::unexpected(folder.error());
  auto place = read_place(args, kName);
  if (!place) return std::unexpected(place.error());
  auto shown = shell::optional_arg<std::vector<std::string>>(args, "listKeys", kName);
  if (!shown) return std::unexpected(shown.error());
  // Filled only when a place was given. listKeys sent without a place must still be readable, but
  // is then unused; a place sent without listKeys gives a reorder with an empty list.
  std::optional<project::RowReorder> reorder;
  if (*place) reorder = project::RowReorder{**place, shown->value_or(std::vector<std::string>{})};
  return folder_change(kName, *project, "item moved", [&] {
    // The worktrees are listed here, after the arguments have passed, so git is not asked on a
    // malformed call. Of the folder commands only the move needs them.
    auto [key, worktrees] = project_key_and_worktrees(*project);
    return project::move_sidebar_row(system::data_dir(), workflows_folder(*project), key, worktrees, *item, *folder,
                                     reorder);
  });
}

CommandResult sidebar_hidden_projects_command(const Json&) {
  // A plain read with no error path, so it goes without run_body, as do the reads of the sequence,
  // the sort and the hidden pages.
  return Json(project::hidden_projects(system::data_dir()));
}

CommandResult set_sidebar_project_hidden_command(const Json& args) {
  constexpr std::string_view kName = "set_sidebar_project_hidden";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto hidden = shell::required_arg<bool>(args, "hidden", kName);
  if (!hidden) return std::unexpected(hidden.error());
  auto outcome = run_body(kName, {}, [&] {
    // Stored under the project's key, so a known project is recorded by its folder and an unknown
    // one by the text sent.
    return list_answer(project::set_project_hidden(system::data_dir(), project_key(*project), *hidden));
  });
  if (!outcome) return outcome;
  log(fmt::format("sidebar project hidden={} saved for {}; emitting global settings hub change", *hidden, *project));
  // Announced for no single project, since the hidden list spans all of them.
  announce("", {"settings"});
  return outcome;
}

CommandResult sidebar_project_sequence_command(const Json&) {
  return Json(project::project_sequence(system::data_dir()));
}

CommandResult set_sidebar_project_sequence_command(const Json& args) {
  constexpr std::string_view kName = "set_sidebar_project_sequence";
  auto paths = shell::required_arg<std::vector<std::string>>(args, "paths", kName);
  if (!paths) return std::unexpected(paths.error());
  // The paths are stored as the window sent them, without the project_key lookup that the hidden
  // flag uses, so the sender has to use the same form consistently.
  auto outcome =
      run_body(kName, {}, [&] { return list_answer(project::set_project_sequence(system::data_dir(), *paths)); });
  if (!outcome) return outcome;
  log("sidebar project sequence saved; emitting global settings hub change");
  announce("", {"settings"});
  return outcome;
}

CommandResult sidebar_sort_command(const Json&) { return Json(project::read_sidebar_sort(system::data_dir())); }

CommandResult set_sidebar_sort_command(const Json& args) {
  constexpr std::string_view kName = "set_sidebar_sort";
  auto sort = shell::required_arg<std::string>(args, "sort", kName);
  if (!sort) return std::unexpected(sort.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    // The answer is the sort that save_sidebar_sort reports back, not simply the word that was
    // sent. No announcement follows, so other listeners are not told from here.
    auto stored = project::save_sidebar_sort(system::data_dir(), *sort);
    if (!stored) return std::unexpected(stored.error());
    return Json(*stored);
  });
}

CommandResult sidebar_hidden_pages_command(const Json&) { return Json(project::read_hidden_pages(system::data_dir())); }

CommandResult set_sidebar_hidden_pages_command(const Json& args) {
  auto pages = shell::required_arg<std::vector<std::string>>(args, "pages", "set_sidebar_hidden_pages");
  if (!pages) return std::unexpected(pages.error());
  // Saved directly, outside run_body, and not announced; a failure reaches the window through
  // list_answer.
  return list_answer(project::save_hidden_pages(system::data_dir(), *pages));
}

// "move" or "copy", also as {"move": null} or {"copy": null}.
std::expected<project::TransferMode, std::string> read_mode(const Json& args, std::string_view command) {
  auto mode = shell::required_arg<Json>(args, "mode", command);
  if (!mode) return std::unexpected(mode.error());
  // Stays empty for any shape not accepted below, so those cases end in the same error as an
  // unknown word. "copy" and {"copy": null} both give "copy", while {"copy": 1} leaves it empty
  // and is refused.
  std::string word;
  if (mode->is_string())
    word = mode->get<std::string>();
  else if (mode->is_object() && mode->size() == 1 && mode->begin().value().is_null())
    word = mode->begin().key();
  if (word == "move") return project::TransferMode::move;
  if (word == "copy") return project::TransferMode::copy;
  return std::unexpected(shell::invalid_args(
      "mode", command, "unknown variant " + shell::describe_json_value(*mode) + ", expected `move` or `copy`"));
}

// The hub folder and the workflows folder of a project as the window names it.
std::expected<std::pair<fs::path, fs::path>, std::string> project_folders(const std::string& project) {
  auto hub = hub_dir_of_project(project);
  if (!hub) return std::unexpected(hub.error());
  // The lookup only checks the name; a hub that is not there must not receive copies.
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as no directory and
  // gets the same refusal.
  if (!fs::is_directory(*hub, ec)) return std::unexpected(std::string("There is no such project."));
  auto workflows = workflow::workflows_dir_in(system::data_dir(), project);
  if (!workflows) return std::unexpected(workflows.error());
  return std::pair{*hub, *workflows};
}

CommandResult transfer_sidebar_folder_command(const Json& args) {
  constexpr std::string_view kName = "transfer_sidebar_folder";
  auto from = shell::required_arg<std::string>(args, "fromProject", kName);
  if (!from) return std::unexpected(from.error());
  auto to = shell::required_arg<std::string>(args, "toProject", kName);
  if (!to) return std::unexpected(to.error());
  auto folder = shell::required_arg<std::string>(args, "folder", kName);
  if (!folder) return std::unexpected(folder.error());
  auto mode = read_mode(args, kName);
  if (!mode) return std::unexpected(mode.error());
  // A refused transfer is the user's to fix: no diagnostics event.
  auto outcome = run_body(kName, {.reports = false}, [&]() -> CommandResult {
    // Source and target are both resolved before transfer_folder is called, so a missing target is
    // refused while nothing has been moved or copied yet. Equal projects are not singled out here;
    // they reach transfer_folder like any other pair.
    auto source = project_folders(*from);
    if (!source) return std::unexpected(source.error());
    auto target = project_folders(*to);
    if (!target) return std::unexpected(target.error());
    auto moved = project::transfer_folder(system::data_dir(), source->first, source->second, target->first,
                                          target->second, *folder, *mode);
    if (!moved) return std::unexpected(moved.error());
    return project::folder_transfer_to_json(*moved);
  });
  if (!outcome) return outcome;
  // Both projects are announced after success, the source also for a copy. The areas are docs and
  // workflows, not the settings area that the other folder changes use.
  announce(*from, {"docs", "workflows"});
  announce(*to, {"docs", "workflows"});
  return outcome;
}

// The second column lists the argument names the handler reads, with optional ones such as
// collapsed, place and listKeys unmarked. It has to be kept in step with the strings in the
// handlers.
const shell::CommandRow kRows[] = {
    {"sidebar_folders", "project", sidebar_folders_command},
    {"sidebar_folder_create", "project,name", sidebar_folder_create_command},
    {"sidebar_folder_rename", "project,name,newName", sidebar_folder_rename_command},
    {"sidebar_folder_remove", "project,name", sidebar_folder_remove_command},
    {"sidebar_folder_fold", "project,name,collapsed", sidebar_folder_fold_command},
    {"sidebar_folder_move", "project,itemKey,folder,place,listKeys", sidebar_folder_move_command},
    {"sidebar_hidden_projects", "", sidebar_hidden_projects_command},
    {"set_sidebar_project_hidden", "project,hidden", set_sidebar_project_hidden_command},
    {"sidebar_project_sequence", "", sidebar_project_sequence_command},
    {"set_sidebar_project_sequence", "paths", set_sidebar_project_sequence_command},
    {"sidebar_sort", "", sidebar_sort_command},
    {"set_sidebar_sort", "sort", set_sidebar_sort_command},
    {"sidebar_hidden_pages", "", sidebar_hidden_pages_command},
    {"set_sidebar_hidden_pages", "pages", set_sidebar_hidden_pages_command},
    {"transfer_sidebar_folder", "fromProject,toProject,folder,mode", transfer_sidebar_folder_command},
};

}  // namespace

// Points into the static table above, so callers may keep the span.
std::span<const shell::CommandRow> sidebar_commands() { return kRows; }

}  // namespace bm::app::commands
