/*
 * Connects the window's terminal panes to the running sessions: attaching and detaching a view,
 * passing on keystrokes and sizes, and storing files dropped on a pane. Handlers check their
 * arguments one by one and stop at the first bad one, then call the terminal functions with the
 * session id. Input has an extra step, since some keys must first end a pending automatic resume.
 */
#include "commands/terminal.h"

#include <fmt/format.h>
#include <string>
#include <vector>

#include "agent/usage_resume.h"
#include "shell/args.h"
#include "system/paths.h"
#include "task_frame.h"
#include "terminal_view.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

// 50 × 1024 × 1024 bytes, the 50 MB named in the error message of save_drop.
constexpr std::size_t kMaxDrop = 52'428'800;

// Lets calls that have nothing to return still answer the page: success becomes null, and an error
// string passes through.
CommandResult done(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json(nullptr);
}

CommandResult attach(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "terminal_attach");
  if (!id) return std::unexpected(id.error());
  auto token = required_arg<std::string>(args, "token", "terminal_attach");
  if (!token) return std::unexpected(token.error());
  return done(attach_terminal(system::data_dir(), *id, *token));
}

CommandResult detach(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "terminal_detach");
  if (!id) return std::unexpected(id.error());
  auto token = required_arg<std::string>(args, "token", "terminal_detach");
  if (!token) return std::unexpected(token.error());
  detach_terminal(*id, *token);
  return Json(nullptr);
}

CommandResult input(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "terminal_input");
  if (!id) return std::unexpected(id.error());
  auto text = required_arg<std::string>(args, "text", "terminal_input");
  if (!text) return std::unexpected(text.error());
  // Enter or an interrupt is the user taking over: a pending usage-limit resume ends.
  if (text->find_first_of("\r\n\x03") != std::string::npos) {
    // Cancelling comes before typing, and if it fails the text is not typed at all. "ls" skips
    // this step, while "ls\r" goes through it.
    auto cancelled = run_body("terminal_input", {}, [&]() -> CommandResult {
      return done(agent::cancel_session_resume(system::data_dir(), *id));
    });
    if (!cancelled) return cancelled;
  }
  return done(terminal_type(*id, *text));
}

CommandResult resize(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "terminal_resize");
  if (!id) return std::unexpected(id.error());
  // Read as 16-bit unsigned values, the type in which the size is passed on.
  auto cols = required_arg<std::uint16_t>(args, "cols", "terminal_resize");
  if (!cols) return std::unexpected(cols.error());
  auto rows = required_arg<std::uint16_t>(args, "rows", "terminal_resize");
  if (!rows) return std::unexpected(rows.error());
  return done(terminal_resize_to(system::data_dir(), *id, *cols, *rows));
}

CommandResult save_drop(const Json& args) {
  auto name = required_arg<std::string>(args, "name", "save_terminal_drop");
  if (!name) return std::unexpected(name.error());
  auto bytes = required_arg<std::vector<std::uint8_t>>(args, "bytes", "save_terminal_drop");
  if (!bytes) return std::unexpected(bytes.error());
  // A file of exactly kMaxDrop bytes is still accepted. The message divides in whole numbers, so
  // 60,000,000 bytes are reported as 57 MB.
  if (bytes->size() > kMaxDrop)
    return std::unexpected(fmt::format("File is too large ({} MB, max 50 MB).", bytes->size() / (1024 * 1024)));
  return run_body("save_terminal_drop", {}, [&]() -> CommandResult {
    // A view over the received bytes, not a copy. The explicit length keeps zero bytes inside the
    // file from ending it early.
    std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto saved = save_terminal_drop_file(system::data_dir(), *name, raw);
    if (!saved) return std::unexpected(saved.error());
    return Json(saved->string());
  });
}

// Input and resize are marked in_order because their sequence carries meaning: "l" then "s" is not
// "s" then "l", and the last size sent must win.
const shell::CommandRow kRows[] = {
    {"terminal_attach", "id,token", attach},
    {"terminal_detach", "id,token", detach},
    {"terminal_input", "id,text", input, shell::Arm::in_order},
    {"terminal_resize", "id,cols,rows", resize, shell::Arm::in_order},
    {"save_terminal_drop", "name,bytes", save_drop},
};

}  // namespace

std::span<const shell::CommandRow> terminal_commands() { return kRows; }

}  // namespace bm::app::commands
