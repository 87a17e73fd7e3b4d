#include "agent/session_hooks.h"

#include <fmt/format.h>
#include <optional>

#include "agent/transcript_lookup.h"
#include "git/hook_files.h"
#include "git/output.h"
#include "system/posix.h"

namespace bm::agent {

Json command_hook_entry(std::string_view command) {
  Json hook = Json::object();
  hook["type"] = "command";
  hook["command"] = std::string(command);
  Json group = Json::object();
  group["hooks"] = Json::array({hook});
  return Json::array({group});
}

namespace {

constexpr std::string_view kAgentId =
    "a=$(grep -o '\"agent_id\": *\"[^\"]*\"' | head -n 1 | sed 's/.*\"\\([^\"]*\\)\"$/\\1/'); a=${a:-main}";

}  // namespace

Json activity_hooks_settings(const std::filesystem::path& ipc_dir) {
  std::string q = git::shell_quote(git::plain_path_string(ipc_dir));
  std::string ask = fmt::format("{1}; printf %s \"$a\" > {0}/asker; printf asking > {0}/activity", q, kAgentId);
  std::string resume = fmt::format(
      "[ \"$(cat {0}/activity 2>/dev/null)\" = asking ] || exit 0; {1}; [ \"$(cat {0}/asker 2>/dev/null)\" = \"$a\" ] "
      "&& printf working > {0}/activity; exit 0",
      q, kAgentId);
  // -e keeps an id that begins with "-" a pattern, not an option of grep.
  std::string stop_check = fmt::format(
      "[ -f {0}/stopped-agents ] || exit 0; {1}; [ \"$a\" != main ] && grep -qxF -e \"$a\" {0}/stopped-agents "
      "2>/dev/null && {{ printf '%s\\n' 'Stopped by the user. Stop working and return now.' >&2; exit 2; }}; exit 0",
      q, kAgentId);
  std::string working = fmt::format("printf working > {}/activity; exit 0", q);
  std::string finished = fmt::format("printf finished > {}/activity; exit 0", q);
  std::string failed = fmt::format("cat > {0}/failure.json; printf finished > {0}/activity; exit 0", q);

  Json hooks = Json::object();
  hooks["PermissionRequest"] = command_hook_entry(ask);
  hooks["Elicitation"] = command_hook_entry(ask);
  Json ask_group = command_hook_entry(ask)[0];
  Json matched = Json::object();
  matched["matcher"] = "AskUserQuestion|ExitPlanMode";
  matched["hooks"] = ask_group["hooks"];
  hooks["PreToolUse"] = Json::array({matched, command_hook_entry(stop_check)[0]});
  for (const char* event :
       {"PostToolUse", "PostToolUseFailure", "PostToolBatch", "PermissionDenied", "ElicitationResult", "SubagentStop"})
    hooks[event] = command_hook_entry(resume);
  hooks["UserPromptSubmit"] = command_hook_entry(working);
  hooks["Stop"] = command_hook_entry(finished);
  hooks["StopFailure"] = command_hook_entry(failed);
  Json settings = Json::object();
  settings["hooks"] = std::move(hooks);
  return settings;
}

void disable_diff_plugin(Json& settings) {
  if (!settings.is_object()) return;
  auto it = settings.find("enabledPlugins");
  if (it == settings.end()) {
    settings["enabledPlugins"] = Json::object();
    it = settings.find("enabledPlugins");
  }
  if (!it->is_object()) return;
  (*it)["cc-plugin-diff@builtin"] = false;
}

std::optional<HookTranscript> last_session_file_time(const std::filesystem::path& ipc_dir) {
  auto read = [&](const char* name) -> std::optional<HookTranscript> {
    std::filesystem::path file = ipc_dir / name;
    auto text = system::posix::read_file(file);
    if (!text) return std::nullopt;
    auto record = parse_json(*text);
    if (!record || !record->is_object()) return std::nullopt;
    auto path = record->find("transcript_path");
    if (path == record->end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
    return HookTranscript{path->get<std::string>(), file_mtime(file)};
  };
  auto stop = read("stop.json");
  auto start = read("session.json");
  if (!stop || !start) return stop ? stop : start;
  // A readable time beats an unreadable one; session.json wins ties.
  if (stop->modified && (!start->modified || *stop->modified > *start->modified)) return stop;
  return start;
}

}  // namespace bm::agent
