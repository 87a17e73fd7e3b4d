/*
 * Walks the idle sessions, puts to sleep those that nothing is waiting on, and books the memory
 * each one held. The snapshot is taken once, before the first session sleeps, and its rows are
 * matched to the sessions by id afterwards.
 */
#include "timers/idle_agents.h"

#include <fmt/format.h>

#include <optional>

#include "agent/idle_sessions.h"
#include "agent/inbox.h"
#include "agent/session_record.h"
#include "agent/session_sleep.h"
#include "system/daily_memory.h"
#include "system/log.h"
#include "system/memory_snapshot.h"
#include "terminal_view.h"

namespace bm::app::timers {

std::size_t sleep_idle_agents(const std::filesystem::path& data, std::chrono::nanoseconds idle) {
  auto listed = agent::list_idle_sessions(data, idle);
  if (listed.empty()) return 0;
  // What each held before it slept is what sleeping it freed.
  const system::MemorySnapshot before = system::memory_snapshot(data);
  std::size_t slept = 0;
  for (const auto& id : listed) {
    if (agent::inbox_has_messages(data / "sessions" / id) || terminal_attached(id)) continue;
    auto asleep = agent::put_session_to_sleep(data, id, std::nullopt);
    // One session that fails is logged and left out of the count; the rest still get their turn.
    if (!asleep) {
      system::log_line("sleeping", fmt::format("{}: rested but not put to sleep: {}", id, asleep.error()));
      continue;
    }
    ++slept;
    // A session without a row in the snapshot still counts as slept, but no memory is recorded for
    // it.
    for (const auto& row : before.sessions)
      if (row.id == id) system::record_session_sleep(data, id, row.name, agent::now_since_2001() + system::kSince2001, row.bytes);
  }
  return slept;
}

}  // namespace bm::app::timers
