/*
 * Holds the table of known engines and answers questions about them: their names, their commands,
 * whether a command is installed, and the user's order of preference. That order lives in
 * agent-priority.json and goes through the same normalizing step on reading and on saving, so
 * callers get a full list whatever the file or the request held. Saving an order with a new first
 * engine also clears the pins of projects set to the former first one. The two pickers at the end
 * walk a caller's list and leave the readiness test to the caller's function.
 */
#include "agent/engine.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "agent/engine_defaults.h"
#include "agent/state_file.h"
#include "system/agent_path.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace {

struct EngineRow {
  std::string_view id;
  std::string_view display;
  std::string_view command;
};

// The command can differ from the id: antigravity is started as agy, so a path lookup must use the
// command column.
constexpr std::array<EngineRow, 6> kEngines = {{
    {"claude", "Claude", "claude"},
    {"codex", "Codex", "codex"},
    {"antigravity", "Antigravity", "agy"},
    {"grok", "Grok", "grok"},
    {"dadi", "Voru", "dadi"},
    {"tav", "TAV", "tav"},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; null means an
// unknown id.
const EngineRow* find_engine(std::string_view id) {
  for (const auto& row : kEngines)
    if (row.id == id) return &row;
  return nullptr;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

bool is_fallback_engine(std::string_view id) {
  return std::find(kFallbackEngines.begin(), kFallbackEngines.end(), id) != kFallbackEngines.end();
}

bool is_engine_id(std::string_view id) { return find_engine(id) != nullptr; }

std::string engine_display_name(std::string_view id) {
  if (const auto* row = find_engine(id)) return std::string(row->display);
  return std::string(id);
}

std::optional<std::string_view> engine_command(std::string_view id) {
  if (const auto* row = find_engine(id)) return row->command;
  return std::nullopt;
}

AgentPriority default_agent_priority() { return AgentPriority(kFallbackEngines.begin(), kFallbackEngines.end()); }

// Takes the fallback ids in the given order, dropping other ids and repeats, then appends the
// missing ones in default order. For example grok, tav, grok becomes grok, claude, codex,
// antigravity, dadi.
AgentPriority normalize_agent_priority(const std::vector<std::string>& ids) {
  AgentPriority kept;
  auto keep = [&](std::string_view id) {
    if (is_fallback_engine(id) && std::find(kept.begin(), kept.end(), id) == kept.end()) kept.emplace_back(id);
  };
  for (const auto& id : ids) keep(id);
  for (auto id : kFallbackEngines) keep(id);
  return kept;
}

AgentPriority read_agent_priority(const std::filesystem::path& folder) {
  auto text = read_text_file(folder / "agent-priority.json");
  if (!text || !system::is_valid_utf8(*text)) return default_agent_priority();
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return default_agent_priority();
  std::vector<std::string> ids;
  for (const auto& element : *parsed) {
    // One element that is not a string discards the whole list, while an unknown id is merely
    // dropped later by the normalizing step.
    if (!element.is_string()) return default_agent_priority();
    ids.push_back(element.get<std::string>());
  }
  return normalize_agent_priority(ids);
}

[[nodiscard]] std::expected<AgentPriority, std::string> save_agent_priority(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& ids) {
  // Must be read before the file is replaced, or the old first engine would be lost. The list is
  // never empty, so front() is valid here and below.
  auto old_first = read_agent_priority(folder).front();
  auto priority = normalize_agent_priority(ids);
  Json array = Json::array();
  for (const auto& id : priority) array.push_back(id);
  if (auto written = replace_state_file(folder / "agent-priority.json", system::json_text(array)); !written) {
    system::log_line("fallback", "could not save the agent priority: " + written.error());
    return std::unexpected(written.error());
  }
  system::log_line("fallback", "agent priority set: " + join(priority, " > "));
  const auto& new_first = priority.front();
  // Reordering the lower places leaves the pins alone.
  if (new_first != old_first) {
    auto changed = unpin_default_agent(folder, old_first);
    std::string head = "first priority changed from " + old_first + " to " + new_first + ": ";
    if (!changed.empty())
      system::log_line("fallback", head + "unpinned default agent on " + std::to_string(changed.size()) +
                                       " project(s): " + join(changed, ", "));
    else
      system::log_line("fallback", head + "no projects were pinned to " + old_first);
  }
  return priority;
}

std::string agent_search_path() { return system::agent_search_path(system::CandidateTest::Directory); }

reliability::ChildCommand command_with_agent_path(std::string program, std::vector<std::string> args) {
  reliability::ChildCommand command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.env_set.emplace_back("PATH", agent_search_path());
  return command;
}

bool engine_on_path(std::string_view search_path, std::string_view id) {
  auto command = engine_command(id);
  if (!command) return false;
  std::string_view rest = search_path;
  while (true) {
    auto colon = rest.find(':');
    auto folder = rest.substr(0, colon);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(*command);
      struct stat st {};
      // Any one of the three execute bits is enough, and stat follows links, so a link to an
      // executable counts. An empty entry, as in the middle of "/usr/bin::/opt/bin", is passed
      // over.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
    }
    // Tested after the lookup because the last folder has no colon behind it and still has to be
    // tried.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<Engine> first_allowed_engine(std::string_view current, const std::vector<Engine>& ids,
                                           const std::set<Engine>& excluded, const EngineCheck& check) {
  // The order of the list decides. The caller's check runs only for ids that are neither current
  // nor excluded, and no more after the first one accepted.
  for (const auto& id : ids) {
    if (id == current) continue;
    if (!excluded.empty() && excluded.contains(id)) continue;
    if (check(id)) return id;
  }
  return std::nullopt;
}

std::optional<Engine> first_other_engine(std::string_view current, const std::vector<Engine>& ids,
                                         const EngineCheck& check) {
  for (const auto& id : ids) {
    if (id == current || id == "tav") continue;
    if (check(id)) return id;
  }
  return std::nullopt;
}

}  // namespace bm::agent
