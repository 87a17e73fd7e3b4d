/*
 * Makes two passes over the priority order: the first collects limited engines from the cached
 * limit views, the second picks one free engine to stand in for them all.
 */
#include "agent/limited_engines.h"

#include <algorithm>
#include <optional>

#include "agent/limit_status.h"

namespace bm::agent {

std::vector<LimitedEngine> limited_engines_with_fallback(const std::filesystem::path& data_folder,
                                                         std::string_view search_path, double now) {
  const auto order = read_agent_priority(data_folder);
  std::vector<LimitedEngine> limited;
  for (const auto& engine : order) {
    auto status = engine_limit_status(data_folder, engine, cached_engine_limits(data_folder, engine, now), now);
    if (status.limited) limited.push_back({engine, status.until, std::nullopt});
  }
  if (limited.empty()) return limited;
  // Searched only once the limited list is complete, so no limited engine is picked; stays empty
  // when no free engine is on the path.
  std::optional<Engine> stand_in;
  for (const auto& engine : order) {
    bool blocked = std::any_of(limited.begin(), limited.end(), [&](const auto& l) { return l.engine == engine; });
    if (!blocked && engine_on_path(search_path, engine)) {
      stand_in = engine;
      break;
    }
  }
  for (auto& entry : limited) entry.stand_in = stand_in;
  return limited;
}

}  // namespace bm::agent
