/*
 * Keeps the latest beat of two threads in process-wide atomics and lets at most one caller per
 * interval write both to a single file. A beat is stored first, then the caller checks the time of
 * the last write and claims the next one. A beat that comes too soon after a write stays in memory
 * and reaches the file with the next write.
 */
#include "timers/heartbeat.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "system/atomic_file.h"
#include "system/log.h"

namespace bm::app::timers {

namespace {

constexpr std::uint64_t kWriteEverySecs = 10;

std::atomic<std::uint64_t> g_main_stamp{0};
std::atomic<std::uint64_t> g_timer_stamp{0};
std::atomic<std::uint64_t> g_last_write{0};

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace

void write_heartbeat(const std::filesystem::path& data, std::uint64_t main_stamp, std::uint64_t timer_stamp,
                     std::uint64_t pid) {
  auto path = data / "app-alive";
  auto written = system::write_file_atomic(path, fmt::format("pid {}\nmain {}\ngrade {}\n", pid, main_stamp, timer_stamp));
  if (!written) system::log_line("app-hang", fmt::format("heartbeat {} not written: {}", path.string(), written.error().text()));
}

void stamp_heartbeat_at(const std::filesystem::path& data, Beat which, std::uint64_t now) {
  (which == Beat::main ? g_main_stamp : g_timer_stamp).store(now);
  std::uint64_t last = g_last_write.load();
  // A clock that went backwards counts as no time passed.
  if (last != 0 && (now <= last ? 0 : now - last) < kWriteEverySecs) return;
  // Both threads can pass the check above with the same `last`; the exchange lets one of them
  // write and the other returns. A time of 0 is stored as 1, since 0 means nothing was written
  // yet.
  if (!g_last_write.compare_exchange_strong(last, now == 0 ? 1 : now)) return;
  std::uint64_t main_stamp = g_main_stamp.load();
  std::uint64_t timer_stamp = g_timer_stamp.load();
  // A thread that has not beaten yet is given the current time, so it does not look stale: a first
  // timer beat at 1000 writes main 1000 and grade 1000.
  write_heartbeat(data, main_stamp ? main_stamp : now, timer_stamp ? timer_stamp : now,
                  static_cast<std::uint64_t>(::getpid()));
  if (last == 0)
    system::log_line("app-hang", fmt::format("heartbeat started in {}: main and timer threads stamp it, at most every {}s",
                                             (data / "app-alive").string(), kWriteEverySecs));
}

void stamp_heartbeat(const std::filesystem::path& data, Beat which) { stamp_heartbeat_at(data, which, unix_now()); }

void reset_heartbeat_state() {
  g_main_stamp = 0;
  g_timer_stamp = 0;
  g_last_write = 0;
}

}  // namespace bm::app::timers
