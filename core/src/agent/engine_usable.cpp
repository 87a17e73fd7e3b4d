/*
 * Tests whether an engine can take work now, carries the list of limited engines from one handover
 * to the next, and words the notices about it. The list function gets its test as a callback, so
 * it does not depend on files or the search path itself. The Korean notices hold both forms of a
 * particle, such as 이(가), and therefore pass through fix_korean_particles once the names are
 * filled in.
 */
#include "agent/engine_usable.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/engine_fallback.h"
#include "system/korean_particles.h"
#include "system/log.h"

namespace bm::agent {

bool engine_usable_now(std::string_view engine, const std::filesystem::path& data_folder,
                       std::string_view search_path) {
  // The limit is looked up last, only for a known engine that is on the path.
  if (!is_engine_id(engine) || !engine_on_path(search_path, engine)) return false;
  return !engine_limited_now(engine, data_folder);
}

// With old {a, b, a, c}, current c and only b usable, the result is {a, c}. The current engine is
// skipped in the loop and added untested at the end, so it appears once and last.
std::vector<Engine> next_limited_engines(const std::vector<std::string>& old, std::string_view current,
                                         const EngineCheck& usable) {
  std::vector<Engine> next;
  std::vector<std::string> back;
  for (const std::string& engine : old) {
    if (engine == current) continue;
    if (usable(engine))
      back.push_back(engine);
    else if (std::ranges::find(next, engine) == next.end())
      next.push_back(engine);
  }
  next.emplace_back(current);
  if (!back.empty()) {
    std::string names;
    for (const std::string& engine : back) names += (names.empty() ? "" : ", ") + engine;
    system::log_line("fallback",
                     fmt::format("usage came back on {} since the work stopped there: it can take the work again", names));
  }
  return next;
}

std::string handover_message(std::string_view label, std::string_view replaced, std::string_view running,
                             bool korean) {
  if (korean)
    return system::fix_korean_particles(fmt::format("{}: {}이(가) 사용 한도에 닿아 {}(으)로 이어서 합니다.", label,
                                                    engine_display_name(replaced), engine_display_name(running)));
  return fmt::format("{}: {} reached its usage limit, so {} carries on.", label, engine_display_name(replaced),
                     engine_display_name(running));
}

std::string no_engine_message(std::string_view label, std::string_view engine, bool korean) {
  if (korean)
    return system::fix_korean_particles(
        fmt::format("{}: {}이(가) 사용 한도에 닿았고 이어받을 에이전트가 없어 잠시 멈춥니다. 한도가 풀리면 이어서 합니다.",
                    label, engine_display_name(engine)));
  return fmt::format(
      "{}: {} reached its usage limit and no other agent can take over. It will continue once a limit resets.", label,
      engine_display_name(engine));
}

}  // namespace bm::agent
