#include "commands/clipboard.h"

#include <fmt/format.h>
#include <string>

#include "desktop_paths.h"
#include "system_clipboard.h"
#include "shell/args.h"
#include "system/log.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

CommandResult read_text(const Json&) {
  return run_body("read_text", {}, []() -> CommandResult {
    auto text = read_clipboard_text();
    if (!text) return std::unexpected(text.error());
    system::log_line("clipboard", fmt::format("read {} byte(s) from system clipboard", text->size()));
    return Json(*text);
  });
}

CommandResult copy_text(const Json& args) {
  auto text = shell::required_arg<std::string>(args, "text", "copy_text");
  if (!text) return std::unexpected(text.error());
  return run_body("copy_text", {}, [&]() -> CommandResult {
    auto written = write_clipboard_text(*text);
    if (!written) return std::unexpected(written.error());
    system::log_line("clipboard", fmt::format("copied {} byte(s) to system clipboard", text->size()));
    return Json(nullptr);
  });
}

// Shows a folder, or the folder that holds a file, in the file manager; only paths
// inside the projects, their worktrees and the data folder.
CommandResult reveal_path(const Json& args) {
  auto path = shell::required_arg<std::string>(args, "path", "reveal_path");
  if (!path) return std::unexpected(path.error());
  return run_body("reveal_path", {}, [&]() -> CommandResult {
    auto revealed = reveal_in_file_manager(*path);
    if (!revealed) return std::unexpected(revealed.error());
    return Json(nullptr);
  });
}

const shell::CommandRow kRows[] = {
    {"read_text", "", read_text},
    {"copy_text", "text", copy_text},
    {"reveal_path", "path", reveal_path},
};

}  // namespace

std::span<const shell::CommandRow> clipboard_commands() { return kRows; }

}  // namespace bm::app::commands
