/*
 * Decides which engine runs a piece of work from three facts: the user's priority, whether an
 * engine's command is on the search path, and whether the engine is at its usage limit. The
 * pickers walk the priority list from the top and take the first engine that passes. Nothing is
 * remembered here between calls; limits, priority and path are looked up again each time.
 */
#include "agent/engine_fallback.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/account_folders.h"
#include "agent/account_state.h"
#include "agent/limit_status.h"
#include "agent/state_file.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

constexpr std::string_view kTag = "fallback";

bool none_installed(std::string_view search_path) {
  for (auto id : kFallbackEngines)
    if (engine_on_path(search_path, id)) return false;
  return true;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

}  // namespace

bool engine_limited_now(std::string_view engine, const std::filesystem::path& data_folder) {
  // One clock reading serves both the cached limits and the verdict on them, so the two cannot
  // disagree about the time.
  const double now = unix_now();
  return engine_limit_status(data_folder, engine, cached_engine_limits(data_folder, engine, now), now).limited;
}

bool engine_ready_now(std::string_view engine, const std::filesystem::path& data_folder, std::string_view search_path) {
  // An id outside the fallback list, tav included, is never ready, and the limit is looked up only
  // for an installed engine.
  if (!is_fallback_engine(engine) || !engine_on_path(search_path, engine)) return false;
  return !engine_limited_now(engine, data_folder);
}

Engine engine_for_unassigned_work(const std::filesystem::path& data_folder, std::string_view search_path) {
  // With no fallback engine on the path, the installed test would reject them all, so it is
  // dropped and the limits alone decide.
  const bool none = none_installed(search_path);
  for (const auto& id : read_agent_priority(data_folder)) {
    if (!none && !engine_on_path(search_path, id)) continue;
    if (engine_limited_now(id, data_folder)) continue;
    system::log_line(kTag, "work nobody picked an agent for goes to " + id);
    return id;
  }
  system::log_line(kTag, "work nobody picked an agent for goes to claude: no agent is installed with usage left");
  // Given even when claude itself is limited or not installed, because the caller must get an
  // engine.
  return "claude";
}

Engine default_agent() { return engine_for_unassigned_work(system::data_dir(), agent_search_path()); }

std::optional<Engine> pick_fallback_engine(std::string_view engine, const std::filesystem::path& data_folder,
                                           std::string_view search_path) {
  // Nothing is returned both when the engine needs no substitute and when no other engine can take
  // over; fallback_engine stays with the requested engine in either case.
  if (!is_fallback_engine(engine) || !engine_limited_now(engine, data_folder)) return std::nullopt;
  const bool none = none_installed(search_path);
  for (const auto& id : read_agent_priority(data_folder)) {
    if (id == engine) continue;
    if (engine_limited_now(id, data_folder)) continue;
    if (none || engine_on_path(search_path, id)) return id;
  }
  return std::nullopt;
}

FallbackResult fallback_engine(std::string_view engine, const std::filesystem::path& data_folder,
                               std::string_view search_path) {
  if (auto substitute = pick_fallback_engine(engine, data_folder, search_path)) {
    system::log_line(
        kTag, std::string(engine) + " is at its usage limit: using stand-in " + *substitute + " per agent priority");
    // With claude limited and codex standing in, this is codex to run and claude as the one
    // replaced.
    return {*substitute, std::string(engine)};
  }
  return {std::string(engine), std::nullopt};
}

// Collects the limited engines first, then looks for a single substitute outside that set. In
// default order, with all installed and claude and codex limited, both map to antigravity; with
// all five limited the map is empty.
std::map<Engine, Engine> substitute_engines(const std::filesystem::path& data_folder, std::string_view search_path) {
  std::vector<Engine> limited;
  for (auto id : kFallbackEngines)
    if (engine_limited_now(id, data_folder)) limited.emplace_back(id);
  if (limited.empty()) return {};
  const bool none = none_installed(search_path);
  std::optional<Engine> substitute;
  for (const auto& id : read_agent_priority(data_folder)) {
    if (std::find(limited.begin(), limited.end(), id) != limited.end()) continue;
    if (none || engine_on_path(search_path, id)) {
      substitute = id;
      break;
    }
  }
  if (!substitute) return {};
  std::map<Engine, Engine> map;
  std::vector<std::string> entries;
  for (const auto& id : limited) {
    map[id] = *substitute;
    entries.push_back(id + " -> " + *substitute);
  }
  std::sort(entries.begin(), entries.end());
  system::log_line(kTag, "stand-in agents active: " + join(entries));
  return map;
}

std::map<Engine, Engine> default_substitutes() { return substitute_engines(system::data_dir(), agent_search_path()); }

bool engine_has_spare_account(std::string_view engine, const std::filesystem::path& data_folder, double now) {
  auto handle = account_dir_env(engine, data_folder);
  if (!handle) return false;
  State state = read_account_state(*handle);
  // One signed-in account leaves nothing to move to, so the answer is false even while that
  // account has usage left.
  return state.signed_in.size() >= 2 && !all_signed_in_spent(state, now);
}

std::vector<Engine> refresh_limited_engines(const std::vector<Engine>& limited, std::string_view current,
                                            const EngineCheck& can_take) {
  std::vector<Engine> blocked;
  std::vector<Engine> back;
  for (const auto& id : limited) {
    // The current engine is skipped without asking can_take and added at the end, so it appears
    // once and last. With claude and grok limited, codex current and grok usable again, the result
    // is claude, codex.
    if (id == current) continue;
    (can_take(id) ? back : blocked).push_back(id);
  }
  if (!back.empty())
    system::log_line(kTag,
                     "usage came back on " + join(back) + " since the work stopped there: it can take the work again");
  blocked.emplace_back(current);
  return blocked;
}

}  // namespace bm::agent
