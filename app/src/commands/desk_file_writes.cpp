#include "commands/desk_file_writes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_support.h"
#include "project/worktree_entries.h"
#include "project/worktree_file_io.h"
#include "shell/args.h"
#include "system/trash.h"
#include "task_frame.h"
#include "work_folder.h"

namespace bm::app::commands {

namespace {

namespace fs = std::filesystem;
using shell::CommandResult;

// Runs a recorded body in the work folder; a refusal answers its word.
CommandResult in_work_folder(std::string_view name, const WorkFolderArgs& target,
                             const std::function<project::FileResult<Json>(const fs::path&)>& work) {
  return run_body(name, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(target.project, target.worktree);
    if (!folder) return std::unexpected(folder.error());
    auto answer = work(*folder);
    if (!answer) return std::unexpected(std::string(project::refusal_word(answer.error())));
    return std::move(*answer);
  });
}

// A command of one `path` argument whose operation answers the new relative path.
template <auto Operation>
CommandResult path_command(std::string_view name, const Json& args) {
  auto target = read_work_folder_args(args, name);
  if (!target) return std::unexpected(target.error());
  auto path = shell::required_arg<std::string>(args, "path", name);
  if (!path) return std::unexpected(path.error());
  return in_work_folder(name, *target, [&](const fs::path& folder) -> project::FileResult<Json> {
    auto made = Operation(folder, *path);
    if (!made) return std::unexpected(made.error());
    return Json(std::move(*made));
  });
}

CommandResult file_save(const Json& args) {
  constexpr std::string_view kName = "file_save";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  auto path = shell::required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  auto text = shell::required_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  auto stamp = shell::required_arg<std::string>(args, "stamp", kName);
  if (!stamp) return std::unexpected(stamp.error());
  return in_work_folder(kName, *target, [&](const fs::path& folder) -> project::FileResult<Json> {
    auto saved = project::save_worktree_file(folder, *path, *text, *stamp);
    if (!saved) return std::unexpected(saved.error());
    return Json(std::move(*saved));
  });
}

CommandResult file_create(const Json& args) { return path_command<project::create_worktree_file>("file_create", args); }
CommandResult folder_create(const Json& args) {
  return path_command<project::create_worktree_folder>("folder_create", args);
}
CommandResult file_duplicate(const Json& args) {
  return path_command<project::duplicate_worktree_entry>("file_duplicate", args);
}

CommandResult file_rename(const Json& args) {
  constexpr std::string_view kName = "file_rename";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  auto path = shell::required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  auto name = shell::required_arg<std::string>(args, "newName", kName);
  if (!name) return std::unexpected(name.error());
  return in_work_folder(kName, *target, [&](const fs::path& folder) -> project::FileResult<Json> {
    auto renamed = project::rename_worktree_entry(folder, *path, *name);
    if (!renamed) return std::unexpected(renamed.error());
    return Json(std::move(*renamed));
  });
}

CommandResult file_copy_in(const Json& args) {
  constexpr std::string_view kName = "file_copy_in";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  auto into = shell::required_arg<std::string>(args, "folder", kName);
  if (!into) return std::unexpected(into.error());
  auto sources = shell::required_arg<std::vector<std::string>>(args, "sources", kName);
  if (!sources) return std::unexpected(sources.error());
  return in_work_folder(kName, *target, [&](const fs::path& folder) -> project::FileResult<Json> {
    Json copies = Json::array();
    std::optional<project::FileRefusal> first_failure;
    for (const auto& source : *sources) {
      auto copied = project::copy_into_worktree(folder, *into, fs::path(source));
      if (copied) copies.push_back(std::move(*copied));
      else if (!first_failure) first_failure = copied.error();
    }
    // Partial success answers what was copied; only a call that copied nothing fails.
    if (copies.empty() && first_failure) return std::unexpected(*first_failure);
    return copies;
  });
}

CommandResult file_write_in(const Json& args) {
  constexpr std::string_view kName = "file_write_in";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  auto into = shell::required_arg<std::string>(args, "folder", kName);
  if (!into) return std::unexpected(into.error());
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto values = shell::required_arg<std::vector<std::uint8_t>>(args, "bytes", kName);
  if (!values) return std::unexpected(values.error());
  std::string bytes(values->begin(), values->end());
  return in_work_folder(kName, *target, [&](const fs::path& folder) -> project::FileResult<Json> {
    auto written = project::write_dropped_file(folder, *into, *name, bytes);
    if (!written) return std::unexpected(written.error());
    return Json(std::move(*written));
  });
}

CommandResult file_trash(const Json& args) {
  constexpr std::string_view kName = "file_trash";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  auto path = shell::required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    auto moved = project::trash_project_file(*folder, *path, system::move_to_trash);
    if (moved) return Json(nullptr);
    // The trash's own sentence says more than "failed" when the move itself failed.
    if (!moved.error().text.empty()) return std::unexpected(moved.error().text);
    return std::unexpected(std::string(project::refusal_word(moved.error().refusal)));
  });
}

const shell::CommandRow kRows[] = {
    {"file_save", "project,worktree,path,text,stamp", file_save},
    {"file_create", "project,worktree,path", file_create},
    {"folder_create", "project,worktree,path", folder_create},
    {"file_rename", "project,worktree,path,newName", file_rename},
    {"file_duplicate", "project,worktree,path", file_duplicate},
    {"file_copy_in", "project,worktree,folder,sources", file_copy_in},
    {"file_write_in", "project,worktree,folder,name,bytes", file_write_in},
    {"file_trash", "project,worktree,path", file_trash},
};

}  // namespace

std::span<const shell::CommandRow> desk_file_writes_commands() { return kRows; }

}  // namespace bm::app::commands
