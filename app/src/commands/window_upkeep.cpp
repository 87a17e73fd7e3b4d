#include "commands/window_upkeep.h"

#include <chrono>

#include "shell/args.h"
#include "system/memory_release.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// The page has just let go of its caches: the freed heap goes back half a second later,
// or at once when no release can be armed.
CommandResult collect_ui_garbage(const Json& args) {
  auto clear_undo = shell::required_arg<bool>(args, "clearUndo", "collect_ui_garbage");
  if (!clear_undo) return std::unexpected(clear_undo.error());
  system::release_memory_after_task();
  return Json(nullptr);
}

const shell::CommandRow kRows[] = {
    {"collect_ui_garbage", "clearUndo", collect_ui_garbage, shell::Arm::in_place},
};

}  // namespace

std::span<const shell::CommandRow> window_upkeep_commands() { return kRows; }

}  // namespace bm::app::commands
