/*
 * Reports the program's memory use and puts agent sessions to sleep to free some of it. The
 * handlers do their work inside run_blocking and release memory before they answer. Sleeping one
 * session answers with a rebuilt memory report, while sleeping the idle ones answers with just
 * their count.
 */
#include "commands/memory.h"

#include <chrono>
#include <string>

#include "agent/memory_detail.h"
#include "agent/session_record.h"
#include "agent/session_sleep.h"
#include "shell/args.h"
#include "system/daily_memory.h"
#include "system/memory_release.h"
#include "system/memory_snapshot.h"
#include "system/paths.h"
#include "task_frame.h"
#include "terminal_view.h"
#include "timers/idle_agents.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

// The agent browser keeps no pages of its own in this program, so none is awake.
constexpr std::uint64_t kAwakePages = 0;

// Shifts a clock that counts from 2001 onto the Unix epoch, the form the report and the sleep
// record are given.
double unix_now() { return agent::now_since_2001() + system::kSince2001; }

CommandResult memory_detail(const Json&) {
  return run_blocking("memory_detail", [&]() -> CommandResult {
    Json detail = agent::build_memory_detail(system::data_dir(), kAwakePages, unix_now());
    system::release_memory_after_task();
    return detail;
  });
}

CommandResult memory_sleep_session(const Json& args) {
  constexpr std::string_view kName = "memory_sleep_session";
  auto id = shell::required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  // Done before the sleep is tried, so the attachment stays dropped even if the sleep then fails.
  drop_terminal_attachment(*id);
  return run_blocking(kName, [&]() -> CommandResult {
    auto data = system::data_dir();
    // What the session holds now is what its sleep frees.
    const system::MemorySnapshot before = system::memory_snapshot(data);
    // The snapshot above has to come first: taken after this call it would no longer show what the
    // session held.
    auto slept = agent::put_session_to_sleep(data, *id, std::nullopt);
    if (!slept) return std::unexpected(slept.error());
    // Reached only after a successful sleep. A session absent from the snapshot still sleeps, but
    // leaves no record.
    for (const auto& row : before.sessions)
      if (row.id == *id) system::record_session_sleep(data, row.id, row.name, unix_now(), row.bytes);
    Json detail = agent::build_memory_detail(data, kAwakePages, unix_now());
    system::release_memory_after_task();
    return detail;
  });
}

CommandResult memory_sleep_idle_sessions(const Json&) {
  return run_blocking("memory_sleep_idle_sessions", [&]() -> CommandResult {
    // Zero is passed as the idle time, so no waiting period is asked for.
    std::size_t slept = timers::sleep_idle_agents(system::data_dir(), std::chrono::nanoseconds(0));
    system::release_memory_after_task();
    return Json(slept);
  });
}

const shell::CommandRow kRows[] = {
    {"memory_detail", "", memory_detail},
    {"memory_sleep_session", "id", memory_sleep_session},
    {"memory_sleep_idle_sessions", "", memory_sleep_idle_sessions},
};

}  // namespace

std::span<const shell::CommandRow> memory_commands() { return kRows; }

}  // namespace bm::app::commands
