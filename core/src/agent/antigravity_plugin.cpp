#include "agent/antigravity_plugin.h"

#include <fmt/format.h>

#include <variant>

#include "agent/agents_md.h"
#include "git/hook_files.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifest = "{\"name\":\"brindlemor\",\"description\":\"Brindlemor's agent rules\"}";

constexpr std::string_view kStart =
    "if [ -d \"$ZOR_IPC_DIR\" ]; then input=$(cat); [ -n \"$input\" ] && printf %s \"$input\" > "
    "\"$ZOR_IPC_DIR/antigravity-session.json\"; printf working > \"$ZOR_IPC_DIR/activity\"; rm -f "
    "\"$ZOR_IPC_DIR/background\"; fi; printf '{}'";

constexpr std::string_view kStop =
    "if [ -d \"$ZOR_IPC_DIR\" ]; then input=$(cat); [ -n \"$input\" ] && [ ! -s "
    "\"$ZOR_IPC_DIR/antigravity-session.json\" ] && printf %s \"$input\" > \"$ZOR_IPC_DIR/antigravity-session.json\"; "
    "if printf %s \"$input\" | grep -q '\"fullyIdle\": *false'; then : > \"$ZOR_IPC_DIR/background\"; else rm -f "
    "\"$ZOR_IPC_DIR/background\"; printf finished > \"$ZOR_IPC_DIR/activity\"; fi; fi; printf '{\"decision\":\"\"}'";

Json hook(std::string_view command) {
  return Json::object({{"type", "command"}, {"command", std::string(command)}, {"timeout", 10}});
}

}  // namespace

std::string antigravity_hooks_json(const fs::path& companion) {
  const std::string guard = git::shell_quote(system::utf8_lossy(companion.string())) + " guard-edit";
  Json files = Json::object(
      {{"matcher", "write_file|edit_file|write_to_file|replace_file_content|multi_replace_file_content|run_command"},
       {"hooks", Json::array({hook(guard)})}});
  Json commands = Json::object({{"matcher", "run_command"}, {"hooks", Json::array({hook(guard)})}});
  Json text = Json::object();
  text["brindlemor-main-guard"] =
      Json::object({{"PreToolUse", Json::array({files})}, {"PostToolUse", Json::array({commands})}});
  text["brindlemor-status"] = Json::object({{"SessionStart", Json::array({hook(kStart)})},
                                            {"PreInvocation", Json::array({hook(kStart)})},
                                            {"Stop", Json::array({hook(kStop)})}});
  return system::json_text(text, system::JsonLayout::indented) + "\n";
}

bool install_agent_plugin(const fs::path& config, const fs::path& companion) {
  std::error_code error;
  if (!fs::is_directory(config, error)) return false;
  const fs::path plugin = config / "plugins" / "brindlemor";
  // A manifest already there stays as it is, whatever it holds.
  if (!fs::exists(plugin / "plugin.json", error))
    if (std::holds_alternative<WriteFailed>(write_if_changed(plugin / "plugin.json", kManifest))) return false;
  const fs::path hooks = plugin / "hooks.json";
  WriteOutcome written = write_if_changed(hooks, antigravity_hooks_json(companion));
  if (const auto* failed = std::get_if<WriteFailed>(&written)) {
    system::log_line("main-guard",
                     fmt::format("antigravity guard hooks could not be written to {}: {}", hooks.string(), failed->error));
    return false;
  }
  if (std::holds_alternative<Written>(written))
    system::log_line("main-guard", fmt::format("antigravity guard hooks written to {}", hooks.string()));
  return true;
}

}  // namespace bm::agent
