#include "commands/clipboard.h"

#include <fmt/format.h>

#include "system_clipboard.h"
#include "shell/args.h"
#include "system/log.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

CommandResult read_text(const Json&) {
  return run_body("read_text", {}, []() -> CommandResult {
    auto text = read_clipboard();
    if (!text) return std::unexpected(text.error());
    system::log_line("clipboard", fmt::format("read {} byte(s) from system clipboard", text->size()));
    return Json(*text);
  });
}

CommandResult copy_text(const Json& args) {
  auto text = shell::required_arg<std::string>(args, "text", "copy_text");
  if (!text) return std::unexpected(text.error());
  return run_body("copy_text", {}, [&]() -> CommandResult {
    auto written = write_clipboard(*text);
    if (!written) return std::unexpected(written.error());
    system::log_line("clipboard", fmt::format("copied {} byte(s) to system clipboard", text->size()));
    return Json(nullptr);
  });
}

const shell::CommandRow kRows[] = {
    {"read_text", "", read_text},
    {"copy_text", "text", copy_text},
};

}  // namespace

std::span<const shell::CommandRow> clipboard_commands() { return kRows; }

}  // namespace bm::app::commands
