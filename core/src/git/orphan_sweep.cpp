#include "git/orphan_sweep.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "system/log.h"

namespace bm::git {

namespace {

using Clock = std::chrono::steady_clock;

struct Signalled {
  std::uint32_t pid;
  pid_t target;  // negative: the whole group
};

bool exists(pid_t target) { return ::kill(target, 0) == 0; }

}  // namespace

OrphanSweep end_orphan_processes(const OrphanScan& scan, std::chrono::nanoseconds grace) {
  auto start = Clock::now();
  OrphanSweep result;
  result.looked_at = scan.seen;
  pid_t own_group = ::getpgid(0);
  std::vector<Signalled> signalled;
  for (const auto& found : scan.found) {
    auto pid = static_cast<pid_t>(found.pid);
    pid_t group = ::getpgid(pid);
    bool alone = group < 2 || group == own_group || (group != pid && exists(group));
    pid_t target = alone ? pid : -group;
    bool sent = ::kill(target, SIGTERM) == 0;
    system::log_line("orphans", fmt::format("ended pid {} ({}): {}; SIGTERM to {}{}", found.pid, found.name, found.reason,
                                            alone ? std::string("it alone") : fmt::format("its process group {}", group),
                                            sent ? "" : " failed"));
    if (sent) signalled.push_back({found.pid, target});
  }
  if (signalled.empty()) return result;

  auto deadline = start + grace;
  for (;;) {
    bool any = false;
    for (const auto& one : signalled)
      if (exists(static_cast<pid_t>(one.pid))) {
        any = true;
        break;
      }
    if (!any || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  auto grace_ms = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
  for (const auto& one : signalled) {
    if (exists(static_cast<pid_t>(one.pid)) || (one.target < 0 && exists(one.target))) {
      ::kill(one.target, SIGKILL);
      system::log_line("orphans", fmt::format("killed pid {} (SIGKILL to {}): still there {} ms after SIGTERM", one.pid,
                                              one.target, grace_ms));
    }
    result.signalled.push_back(one.pid);
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  system::log_line("orphans", fmt::format("swept {} orphaned process(es) of finished agent sessions ({} looked at) in {} ms",
                                          result.signalled.size(), result.looked_at, result.elapsed.count()));
  return result;
}

OrphanSweep sweep_orphan_processes(const std::filesystem::path& data, std::uint64_t min_age_secs,
                                   std::chrono::nanoseconds grace) {
  return end_orphan_processes(find_orphan_agent_processes(data, min_age_secs), grace);
}

}  // namespace bm::git
