/*
 * Limits how many scans run at once through one process-wide counter. acquire_scan_gate waits for
 * room and counts the caller in; the ScanPlace it returns counts it out again when released or
 * destroyed.
 */
#include "project/scan_gate.h"

#include <optional>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace bm::project {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t holders = 0;  // guarded by mutex
};

Gate& gate() {
  static Gate instance;
  return instance;
}

std::atomic<long long> g_wait_ms{12000};

}  // namespace

std::size_t scan_thread_limit_for(std::optional<std::size_t> processors) {
  if (!processors) return 1;
  // 1 processor halves to 0 and is raised to 1, 6 give 3, and 16 are cut to 4.
  return std::clamp<std::size_t>(*processors / 2, 1, 4);
}

std::size_t scan_thread_limit() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may use, which can be fewer than those
  // online.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return scan_thread_limit_for(static_cast<std::size_t>(CPU_COUNT(&set)));
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return scan_thread_limit_for(count > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(count)) : std::nullopt);
}

void ScanPlace::release() {
  // Makes a second release, or the destruction of a moved-from place, do nothing.
  if (!m_held) return;
  m_held = false;
  auto& g = gate();
  {
    std::lock_guard lock(g.mutex);
    if (g.holders > 0) --g.holders;
  }
  g.freed.notify_one();
}

std::optional<ScanPlace> acquire_scan_gate(std::size_t limit) {
  auto deadline = std::chrono::steady_clock::now() + scan_gate_wait();
  auto& g = gate();
  std::unique_lock lock(g.mutex);
  if (!g.freed.wait_until(lock, deadline, [&] { return g.holders < limit; })) return std::nullopt;
  ++g.holders;
  // The temporary is destroyed while the lock is still held. Its move clears m_held, so release
  // returns before locking the same mutex again.
  return ScanPlace(true);
}

std::chrono::milliseconds scan_gate_wait() { return std::chrono::milliseconds(g_wait_ms.load()); }

void set_scan_gate_wait_for_testing(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

}  // namespace bm::project
