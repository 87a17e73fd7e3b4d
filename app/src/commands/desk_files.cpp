/*
 * Answers window calls that read from a project's work folder: opening a file, fetching a picture,
 * searching text and labelling the folder; one more call reads a video clip by path. A handler
 * reads its arguments first and stops at the first bad one, then does its disk work inside
 * run_body, where project and worktree are resolved to a folder. Refusals from the project layer
 * travel back as plain words. The table at the end ties command names to handlers.
 */
#include "commands/desk_files.h"

#include <fmt/format.h>
#include <string>
#include <utility>

#include "commands/command_support.h"
#include "project/video_clip.h"
#include "project/worktree_file_io.h"
#include "project/worktree_listing.h"
#include "project/worktree_search.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"
#include "work_folder.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

// Handed to the file listing as its limit; file_search then looks through that list.
constexpr std::size_t kSearchListLimit = 50'000;

// Adds a file path to the project and worktree; path stays empty for commands that do not take
// one.
struct FileArgs : WorkFolderArgs {
  std::string path;
};

// With with_path false the "path" argument is never looked at, so file_search and folder_name can
// share this reader. The folder arguments are read first, so their error wins over a missing path.
[[nodiscard]] std::expected<FileArgs, std::string> file_args(const Json& args, std::string_view name, bool with_path) {
  auto where = read_work_folder_args(args, name);
  if (!where) return std::unexpected(where.error());
  FileArgs out{std::move(*where), {}};
  if (with_path) {
    auto path = shell::required_arg<std::string>(args, "path", name);
    if (!path) return std::unexpected(path.error());
    out.path = std::move(*path);
  }
  return out;
}

std::string refusal_text(project::FileRefusal refusal) { return std::string(project::refusal_word(refusal)); }

CommandResult file_open(const Json& args) {
  constexpr std::string_view kName = "file_open";
  auto target = file_args(args, kName, true);
  if (!target) return std::unexpected(target.error());
  return run_body(kName, {.reports = true, .releases_memory = false}, [&]() -> CommandResult {
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    auto opened = project::open_project_file(*folder, target->path);
    if (!opened) return std::unexpected(refusal_text(opened.error()));
    // Requested by hand because the traits above set releases_memory to false. A refused open
    // returns before this point.
    system::release_memory_after_task();
    return Json{{"path", opened->path},
                {"kind", project::file_kind_word(opened->kind)},
                {"text", std::move(opened->text)},
                {"stamp", opened->stamp},
                {"bytes", opened->size}};
  });
}

CommandResult file_image(const Json& args) {
  constexpr std::string_view kName = "file_image";
  auto target = file_args(args, kName, true);
  if (!target) return std::unexpected(target.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    auto bytes = project::read_media_file(*folder, target->path);
    if (!bytes) return std::unexpected(refusal_text(bytes.error()));
    return bytes_answer_freeing(*bytes);
  });
}

// Not tied to a project: sessions and chats name clips by absolute path.
CommandResult video_clip(const Json& args) {
  constexpr std::string_view kName = "video_clip";
  auto path = shell::required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  auto directory = shell::optional_arg<std::string>(args, "directory", kName);
  // Catches a directory that cannot be read as a string. An absent one passes as an empty optional
  // and goes to read_video_clip as it is.
  if (!directory) return std::unexpected(directory.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto bytes = project::read_video_clip(system::data_dir(), *directory, *path);
    if (!bytes) return std::unexpected(refusal_text(bytes.error()));
    return bytes_answer_freeing(*bytes);
  });
}

CommandResult file_search(const Json& args) {
  constexpr std::string_view kName = "file_search";
  auto target = file_args(args, kName, false);
  if (!target) return std::unexpected(target.error());
  auto words = shell::required_arg<std::string>(args, "words", kName);
  if (!words) return std::unexpected(words.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    // The candidate files are listed first, since search_worktree works on that list and not on
    // the folder alone.
    auto files = project::list_files_for_search(*folder, kSearchListLimit);
    Json hits = Json::array();
    // A hit may have no line number; it is then sent as null, so the "line" key is present in each
    // entry.
    for (auto& hit : project::search_worktree(*folder, *words, files))
      hits.push_back({{"path", std::move(hit.path)},
                      {"line", hit.line ? Json(*hit.line) : Json(nullptr)},
                      {"text", std::move(hit.text)}});
    system::release_memory_after_task();
    return hits;
  });
}

CommandResult folder_name(const Json& args) {
  constexpr std::string_view kName = "folder_name";
  auto target = file_args(args, kName, false);
  if (!target) return std::unexpected(target.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    // Tested before the worktree is resolved, so a project without a folder gets an empty label as
    // a normal answer. A folder that exists but cannot be resolved is still an error.
    if (!find_project_folder(target->project)) {
      system::log_line("files", "folder name: project has no folder, find bar shows no branch label");
      return Json("");
    }
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    return Json(project::worktree_folder_label(*folder));
  });
}

const shell::CommandRow kRows[] = {
    {"file_open", "project,worktree,path", file_open},
    {"file_image", "project,worktree,path", file_image},
    {"video_clip", "path,directory", video_clip},
    {"file_search", "project,worktree,words", file_search},
    {"folder_name", "project,worktree", folder_name},
};

}  // namespace

// The span views a constant table that lives as long as the program, so callers may keep it.
std::span<const shell::CommandRow> desk_files_commands() { return kRows; }

}  // namespace bm::app::commands
