/*
 * Measures the memory the app's processes hold and, once they reach a cap, ends the largest one
 * that may be ended. The figures come from /proc: a table of parents and resident sizes is walked
 * as trees, first from the session hosts, then from this process. A guard round goes from a cheap
 * system snapshot to the full census, then to the choice of a victim, its termination and a log
 * line. Measuring and ending go through GuardServices, which the overload taking a data folder
 * fills with the real functions. No state is carried from one round to the next.
 */
#include "system/memory_budget.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kVictimFloor = 1'073'741'824;  // the guard ends nothing smaller than 1 GiB

// Sums and products stop at the maximum instead of wrapping, since a wrapped total would look
// small and slip under the cap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

void sleep_for(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

}  // namespace

// Not an atomic snapshot: a process that ends between the listing and the read is simply absent,
// and one without a VmRSS line, such as a kernel thread, counts as 0 bytes.
std::map<std::int32_t, ProcStatus> read_proc_status_table() {
  std::map<std::int32_t, ProcStatus> table;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = system::parse_plus_unsigned<std::uint64_t>(it->path().filename().string());
    // Skips entries that are not processes, such as "self", and numbers too large for the 32-bit
    // key.
    if (!pid || *pid > INT32_MAX || it->path().filename().string().starts_with('+')) continue;
    auto status = posix::read_file(it->path() / "status");
    if (!status) continue;
    std::optional<std::int32_t> parent;
    std::uint64_t rss = 0;
    std::string_view rest = *status;
    while (!rest.empty()) {
      std::string_view line = next_line(rest);
      if (line.starts_with("PPid:")) {
        std::string_view words = line.substr(5);
        if (auto value = system::parse_plus_unsigned<std::uint64_t>(next_word(words)); value && *value <= INT32_MAX)
          parent = static_cast<std::int32_t>(*value);
      } else if (line.starts_with("VmRSS:")) {
        std::string_view words = line.substr(6);
        // The kernel reports this in units of 1024 bytes: "VmRSS: 2048 kB" becomes 2,097,152.
        if (auto value = system::parse_plus_unsigned<std::uint64_t>(next_word(words))) rss = saturating_mul(*value, 1024);
      }
    }
    if (parent) table[static_cast<std::int32_t>(*pid)] = {*parent, rss};
  }
  return table;
}

namespace {

// The session hosts of the data folder whose sessions are awake.
std::vector<std::int32_t> session_host_pids(const fs::path& data_folder) {
  std::vector<std::int32_t> hosts;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(data_folder / "sessions", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) folders.push_back(it->path());
  // Directory order is arbitrary; sorting makes the order of hosts, and so of the census's process
  // list, repeatable.
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    if (auto meta = posix::read_file(folder / "meta.json")) {
      // Parsing without exceptions turns broken JSON into a value that is no object, so that
      // session counts as awake, as does one without the file.
      auto parsed = Json::parse(*meta, nullptr, false);
      if (parsed.is_object()) {
        auto slept = parsed.find("slept");
        if (slept != parsed.end() && slept->is_string() && !slept->get_ref<const std::string&>().empty()) continue;
      }
    }
    auto text = posix::read_file(folder / "host.pid");
    if (!text) continue;
    auto pid = system::parse_plus_unsigned<std::uint64_t>(trim(*text));
    // Pid 1 has to stay out: walking from it would count nearly the whole system as the app.
    if (pid && *pid >= 2 && *pid <= INT32_MAX) hosts.push_back(static_cast<std::int32_t>(*pid));
  }
  return hosts;
}

}  // namespace

std::uint64_t memory_guard_cap(std::uint64_t physical) {
  // An override of 2048 gives 2,147,483,648 bytes. Zero, unreadable text or a value that would
  // overflow falls back to the share of physical memory.
  if (const char* value = std::getenv("BM_MEMORY_GUARD_CAP_MB")) {
    auto mb = system::parse_plus_unsigned<std::uint64_t>(trim(value));
    if (mb && *mb != 0 && *mb <= UINT64_MAX / kMiB) return *mb * kMiB;
  }
  // Dividing first cannot overflow and costs only a little precision: 1,050 gives 800, not 840.
  // Unknown memory, given as 0, yields the cap 0.
  return physical / 100 * 80;
}

// The hosts are walked before this process, so a host that is also its descendant counts under
// sessions and is left out of the started total. That keeps the two sums free of overlap, and
// app_total can add them.
AppMemoryCensus app_memory_census(const fs::path& data_folder, bool log) {
  auto started_at = Clock::now();
  AppMemoryCensus census;
  auto hosts = session_host_pids(data_folder);
  auto table = read_proc_status_table();
  std::map<std::int32_t, std::vector<std::int32_t>> children;
  // Turns the parent links around; the table is ordered by pid, so each list of children is too.
  for (const auto& [pid, entry] : table) children[entry.parent].push_back(pid);
  std::set<std::int32_t> visited;
  // Depth first from the root; each process is counted in the first tree that reaches it.
  auto walk = [&](std::int32_t root) {
    std::uint64_t bytes = 0, count = 0;
    std::vector<std::int32_t> stack{root};
    while (!stack.empty()) {
      std::int32_t pid = stack.back();
      stack.pop_back();
      // Shared by all walks, this keeps a process from being counted twice and also ends a walk
      // whose parent links form a loop.
      if (!visited.insert(pid).second) continue;
      auto entry = table.find(pid);
      if (entry == table.end()) continue;
      census.processes.emplace_back(pid, entry->second.rss);
      bytes = saturating_add(bytes, entry->second.rss);
      ++count;
      // Pushed in reverse, so the child with the lowest pid is popped first.
      if (auto kids = children.find(pid); kids != children.end())
        for (auto kid = kids->second.rbegin(); kid != kids->second.rend(); ++kid) stack.push_back(*kid);
    }
    return std::pair{bytes, count};
  };
  // A host.pid file can outlive its process; such a host is not in the table and adds nothing.
  for (std::int32_t host : hosts)
    if (table.contains(host)) census.session_total = saturating_add(census.session_total, walk(host).first);
  auto own = static_cast<std::int32_t>(::getpid());
  // Must be read before walk(own), which marks this process as visited. If a host's tree already
  // held it, both this and the own tree are 0.
  std::uint64_t own_rss = table.contains(own) && !visited.contains(own) ? table[own].rss : 0;
  auto [own_tree, own_count] = walk(own);
  // Leaves this process out: an own tree of 900 MB with 300 MB in the process itself gives 600 MB
  // started.
  census.started_total = own_tree > own_rss ? own_tree - own_rss : 0;
  census.started_count = own_count > 0 ? own_count - 1 : 0;
  census.app_total = saturating_add(census.session_total, own_tree);
  if (log) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at).count();
    log_line("memory", fmt::format("app uses {} MB over {} session(s), {} ms; WebKit {} MB in {} process(es); sessions "
                                   "{} MB; started {} MB in {} process(es); detached {} MB in {} process(es)",
                                   census.app_total / kMiB, hosts.size(), ms, census.webkit_total / kMiB,
                                   census.webkit_count, census.session_total / kMiB, census.started_total / kMiB,
                                   census.started_count, census.detached_total / kMiB, census.detached_count));
  }
  return census;
}

// Only ASCII letters are folded, so the locale has no influence. Matching by prefix covers names
// with any ending.
bool is_protected_process_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.starts_with("brindlemor-zor") || lower.starts_with("com.apple.webkit.");
}

// A process that is already gone gives an empty name, which is not a protected one. Trimming
// removes the line feed the kernel adds.
std::string read_process_comm(std::int32_t pid) {
  auto text = posix::read_file(fs::path("/proc") / std::to_string(pid) / "comm");
  if (!text) return {};
  return std::string(trim(*text));
}

bool process_alive(std::int32_t pid) {
  // Signal 0 delivers nothing and only tests the pid. It also succeeds for a zombie, hence the
  // look at the state below.
  if (::kill(pid, 0) != 0) return false;
  auto stat = posix::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  // Without a readable state the process counts as alive, so a termination is not reported as done
  // on missing evidence.
  if (!stat) return true;
  // The name in parentheses may itself hold blanks and ")": in "77 (a) b) Z 1" only the last one
  // leads to the state Z.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return true;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::string_view state = next_word(rest);
  if (state.size() != 1) return true;
  return state != "Z";
}

bool terminate_process(std::int32_t pid, std::chrono::milliseconds grace) {
  // For kill, 0 and negative numbers address whole groups of processes and 1 is the init process,
  // so none of them may get through.
  if (pid < 2 || pid == static_cast<std::int32_t>(::getpid())) return false;
  ::kill(pid, SIGTERM);
  auto asked = Clock::now();
  // Polls during the grace period, so a process that obeys SIGTERM returns early and is never sent
  // SIGKILL.
  while (Clock::now() - asked < grace) {
    if (!process_alive(pid)) return true;
    sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  auto killed = Clock::now();
  while (true) {
    // Sampled before the clock is read, so even a late wake-up ends with a fresh answer. SIGKILL
    // cannot be caught, but the process may still need a moment to vanish, and it gets about one
    // second.
    bool alive = process_alive(pid);
    if (Clock::now() - killed >= std::chrono::seconds(1)) return !alive;
    if (!alive) return true;
    sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<GuardAction> memory_guard_tick(const GuardServices& services) {
  MemoryInfo snapshot = services.snapshot();
  std::uint64_t cap = memory_guard_cap(snapshot.total);
  std::uint64_t compressed = snapshot.swap_used.value_or(0);
  // A snapshot with a zero total or use says nothing, so the census decides alone.
  if (snapshot.total != 0 && snapshot.used != 0) {
    // Swapped memory weighs three times. With a cap of 80 GB, 50 used and 8 swapped make 74 and
    // end the round here; 12 swapped make 86 and go on to the census. Critical pressure goes on at
    // any load.
    std::uint64_t load = saturating_add(snapshot.used, saturating_mul(compressed, 3));
    if (load < cap && snapshot.pressure != "critical") return std::nullopt;
  }
  AppMemoryCensus census = services.census();
  // The app's own processes must reach the cap: however much other programs use, nothing is ended
  // for it.
  if (cap == 0 || census.app_total < cap) return std::nullopt;

  std::map<std::int32_t, std::string> names;
  // Looks each name up at most once a round. The victim's is therefore fetched while it still runs
  // and remains known for the log line; map references stay valid as entries are added.
  auto name_of = [&](std::int32_t pid) -> const std::string& {
    auto it = names.find(pid);
    if (it == names.end()) it = names.emplace(pid, services.process_name(pid)).first;
    return it->second;
  };
  std::optional<std::pair<std::int32_t, std::uint64_t>> victim;
  for (const auto& [pid, rss] : census.processes) {
    // The cheap tests come first, so names are looked up here only for processes of at least 1
    // GiB.
    if (pid == services.own_pid || pid < 2 || rss < kVictimFloor) continue;
    if (is_protected_process_name(name_of(pid))) continue;
    // Of two equal sizes the later in census order wins.
    if (!victim || rss >= victim->second) victim = {pid, rss};
  }
  if (!victim) return std::nullopt;

  // A copy that still includes protected processes and this one, so the log shows what really held
  // the memory. It is built before the termination, while the names can still be read.
  auto ranked = census.processes;
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string heaviest;
  for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
    if (i > 0) heaviest += ", ";
    heaviest += fmt::format("{} {} {} MB", name_of(ranked[i].first), ranked[i].first, ranked[i].second / kMiB);
  }

  // Blocks the caller: with terminate_process this can take the 1.5 seconds of grace and about one
  // more after SIGKILL.
  bool ended = services.terminate(victim->first, std::chrono::milliseconds(1500));
  const std::string& name = name_of(victim->first);
  log_line("memory",
           fmt::format("guard: the app's processes held {} MB of {} MB physical (cap {} MB, pressure {}, compressed {} "
                       "MB, detached {} MB in {} process(es)); {} {} (pid {}, {} MB); heaviest: {}",
                       census.app_total / kMiB, snapshot.total / kMiB, cap / kMiB, snapshot.pressure,
                       compressed / kMiB, census.detached_total / kMiB, census.detached_count,
                       ended ? "ended" : "could not end", name, victim->first, victim->second / kMiB, heaviest));
  // A failed attempt is logged above but gives the caller no action.
  if (!ended) return std::nullopt;
  return GuardAction{name, victim->second, census.app_total, victim->first};
}

std::optional<GuardAction> memory_guard_tick(const fs::path& data_folder) {
  GuardServices services;
  services.snapshot = [] { return current_memory_info(); };
  // The reference to data_folder is good because services does not outlive this call. Logging is
  // off, so a round that ends nothing leaves no census line.
  services.census = [&] { return app_memory_census(data_folder, false); };
  services.process_name = read_process_comm;
  services.terminate = terminate_process;
  services.own_pid = static_cast<std::int32_t>(::getpid());
  return memory_guard_tick(services);
}

}  // namespace bm::system
