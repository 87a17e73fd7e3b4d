/*
 * Measures the memory and processor time of a set of processes from /proc and a memory census. A
 * processor figure needs two readings: each one collects the ticks per process that stat_ticks
 * parses, and cpu_percent_between compares them. The latest reading is kept in a static shared by
 * all callers under a mutex, so each call measures from whichever call came before it.
 */
#include "system/process_usage.h"

#include <optional>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "system/memory_budget.h"
#include "system/posix.h"

namespace bm::system {
namespace fs = std::filesystem;

namespace {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first number in /proc/uptime. The fallback of 0 makes cpu_percent_between take every process
// it did not see earlier as newly started.
double uptime_seconds() {
  auto text = posix::read_file("/proc/uptime");
  if (!text) return 0;
  try {
    return std::stod(*text);
  } catch (const std::exception&) {
    return 0;
  }
}

CpuSample sample(const std::vector<std::int32_t>& pids) {
  CpuSample s;
  s.at = monotonic_seconds();
  // Read before the processes, so one that starts during the loop below counts as later than this
  // reading.
  s.uptime = uptime_seconds();
  for (std::int32_t pid : pids) {
    auto text = posix::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    // A process may end between being listed and being read; it is then left out.
    if (!text) continue;
    if (auto ticks = stat_ticks(*text)) s.ticks.emplace_back(pid, *ticks);
  }
  return s;
}

}  // namespace

ProcessSnapshot process_snapshot(const fs::path& data_folder, int /*depth*/) {
  ProcessSnapshot snapshot;
  auto census = app_memory_census(data_folder, false);
  std::int32_t heaviest = 0;
  std::uint64_t heaviest_bytes = 0;
  for (const auto& [pid, rss] : census.processes) {
    snapshot.pids.push_back(pid);
    // The strict comparison keeps the first of equals, and a process with 0 resident bytes is not
    // picked, so 0 in `heaviest` means none.
    if (rss > heaviest_bytes) heaviest = pid, heaviest_bytes = rss;
  }
  snapshot.memory = census.app_total;
  if (heaviest != 0) {
    std::string name = read_process_comm(heaviest);
    if (!name.empty()) snapshot.largest = std::pair{std::move(name), heaviest_bytes};
  }
  return snapshot;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> stat_ticks(std::string_view stat) {
  // The command name may hold blanks and parentheses; the fields follow its last ")".
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // Field 3 (state) is fields[0]: utime is field 14, stime 15, starttime 22.
  if (fields.size() < 20) return std::nullopt;
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  // Field n sits at fields[n - 3], hence 11, 12 and 19.
  auto user = number(fields[11]), system = number(fields[12]), started = number(fields[19]);
  if (!user || !system || !started) return std::nullopt;
  return std::pair{*user + *system, *started};
}

std::optional<double> cpu_percent_between(const CpuSample& before, const CpuSample& after, long ticks_per_second) {
  double elapsed = after.at - before.at;
  // Written as a negation so that a NaN is refused too.
  if (!(elapsed > 0) || ticks_per_second <= 0 || after.ticks.empty()) return std::nullopt;
  std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> earlier(before.ticks.begin(), before.ticks.end());
  // The earlier reading's moment in ticks after boot: uptime 1000.5 at 100 ticks per second gives
  // 100050.
  double started_after = before.uptime * static_cast<double>(ticks_per_second);
  std::uint64_t used = 0;
  for (const auto& [pid, now] : after.ticks) {
    auto it = earlier.find(pid);
    // An id can be reused, so only an equal start time proves the same process. One that is
    // missing earlier but started before that reading adds nothing, since its earlier use is
    // unknown.
    if (it != earlier.end() && it->second.second == now.second) {
      if (now.first > it->second.first) used += now.first - it->second.first;
    } else if (static_cast<double>(now.second) >= started_after) {
      // Started since the earlier reading (or a new process under a reused id): all its time is new.
      used += now.first;
    }
  }
  // For example, 50 ticks at 100 per second over 0.25 seconds give 200 percent, two busy
  // processors.
  return static_cast<double>(used) / static_cast<double>(ticks_per_second) / elapsed * 100.0;
}

std::optional<double> app_cpu_percent(const std::vector<std::int32_t>& pids) {
  static std::mutex lock;
  static std::optional<CpuSample> previous;
  const long hz = ::sysconf(_SC_CLK_TCK);
  // Held through the first call's wait as well, so a second caller waits and then finds a reading
  // to compare with.
  std::lock_guard guard(lock);
  if (!previous) {
    previous = sample(pids);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  CpuSample now = sample(pids);
  auto percent = cpu_percent_between(*previous, now, hz);
  // Replaced even when no percentage came out, so the next call starts from here.
  previous = std::move(now);
  return percent;
}

}  // namespace bm::system
