/*
 * Ends running helpers and watches for reasons to end them. The record changes under the
 * registry's mutex; then, with the mutex free, waiters are woken, the state is saved, the process
 * group is signalled and the closed hook runs. The watchdog loop polls the record and ends a
 * helper through that same path.
 */
#include "agent/helper_stop.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "agent/helper_registry.h"
#include "agent/helpers_state.h"
#include "system/log.h"
#include "system/threads.h"

namespace bm::agent {

void stop_helper(std::string_view caller, std::uint32_t number, std::string_view reason) {
  auto& registry = helper_registry();
  bool stopped = false;
  HelperRecord copy;
  {
    std::lock_guard lock(registry.mutex);
    auto& table = load_caller_helpers(registry, caller);
    auto it = table.find(number);
    if (it == table.end()) return;
    HelperRecord& record = it->second;
    if (record.status == "running") {
      record.status = "stopped";
      record.result = std::string(reason);
      record.now.clear();
      record.ended = HelperClock::now();
      stopped = true;
    }
    copy = record;
    if (copy.status != "running") sweep_helpers(registry, HelperClock::now());
  }
  // Only the call that turned "running" into "stopped" gets past here, so a second stop sends no
  // further signal. save_helpers_state locks the registry itself and therefore runs after the
  // block.
  if (!stopped) return;
  registry.changed.notify_all();
  save_helpers_state(caller);
  system::log_line("helper", fmt::format("agent {} stopping: {}", number, reason));
  std::string id = helper_id(caller, number);
  kill_helper_group(static_cast<pid_t>(copy.pid));
  run_helper_closed_hook(id);
}

// For a process that no longer exists getpgid returns -1, which never equals pid. Pid 4200 in
// group 4200 passes while ours is 3900; a child still in 3900 does not.
bool helper_group_killable(pid_t pid) {
  if (pid <= 1 || pid == ::getpid()) return false;
  pid_t group = ::getpgid(pid);
  return group == pid && group > 1 && group != ::getpgrp();
}

void kill_helper_group(pid_t pid) {
  if (!helper_group_killable(pid)) {
    system::log_line("helper", fmt::format("refused unsafe helper kill for pid {}", pid));
    return;
  }
  ::kill(-pid, SIGTERM);
  (void)system::spawn_detached("helper-kill", 32 * 1024, [pid] { kill_helper_group_later(pid); });
}

void kill_helper_group_later(pid_t pid) {
  // sleep_for resumes after interruptions until the whole span has passed.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (helper_group_killable(pid)) ::kill(-pid, SIGKILL);
}

void watch_helper(const std::string& caller, std::uint32_t number, std::uint32_t limit_minutes) {
  auto deadline = HelperClock::now() + std::chrono::minutes(limit_minutes);
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto record = helper_snapshot(caller, number);
    if (!record || record->status != "running") return;
    if (HelperClock::now() >= deadline) {
      stop_helper(caller, number, fmt::format("Stopped at the time limit of {} minutes.", limit_minutes));
      return;
    }
    if (record->owner) {
      std::int64_t owner = *record->owner;
      // Signal 0 only probes; EPERM means the process exists under another account. Zero would
      // probe our own group, so it is ruled out first.
      bool gone = owner <= 0 || (::kill(static_cast<pid_t>(owner), 0) != 0 && errno != EPERM);
      if (gone) {
        stop_helper(caller, number, kStoppedMainAgentEnded);
        return;
      }
    }
  }
}

}  // namespace bm::agent
