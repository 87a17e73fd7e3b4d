/*
 * Keeps a table of helper records per caller folder behind one mutex, and tells the rest of the
 * program which helpers run, for how long, and where their files lie. A caller's saved helpers
 * come in on first access through load_caller_helpers; from then on the table in memory is what
 * counts. Functions that are handed the registry expect its mutex to be held. Those that fetch the
 * registry themselves also lock it, so they must not be called under that lock. Outside tests,
 * records leave through forget_helper or the sweep of ended ones.
 */
#include "agent/helper_registry.h"

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "agent/helper_stop.h"
#include "agent/helpers_state.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

constexpr auto kEndedKept = std::chrono::seconds(10800);

std::mutex g_hook_mutex;
// Never destroyed: a helper's run thread may still call the hook while the program ends.
auto& g_hook = *new std::shared_ptr<std::function<void(const std::string&)>>;

// After a restart a saved pid may have been reused: only a process that still carries
// this helper's id in its environment is taken for the helper.
bool carries_helper_id(std::uint32_t pid, const std::string& id) {
  // The kernel lists the environment as NAME=value entries separated by zero bytes. Whole entries
  // are compared, so an id ending in -1 is not found in a process that carries the one ending in
  // -12. If the file can't be read, the process is taken for a stranger and is not signalled.
  auto environ_bytes = system::posix::read_file(fmt::format("/proc/{}/environ", pid));
  if (!environ_bytes) return false;
  const std::string wanted = "BRINDLEMOR_HELPER=" + id;
  std::string_view rest = *environ_bytes;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool process_alive(std::uint32_t pid) {
  // A helper saved before its launch has pid 0, and kill with pid 0 would address this program's
  // own process group.
  if (pid < 1) return false;
  // Signal 0 delivers nothing and just tests for existence. EPERM means the process exists but may
  // not be signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

HelperRegistry& helper_registry() {
  static HelperRegistry* registry = new HelperRegistry();  // lives as long as the helpers' threads
  return *registry;
}

fs::path caller_table_key(std::string_view caller) {
  // A path with a trailing slash compares unequal to the same path without one, so "/a/b/" is cut
  // to "/a/b"; a lone "/" is kept. Doubled slashes inside need no step, because paths compare by
  // component.
  std::string text(caller);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

std::string helper_id(std::string_view caller, std::uint32_t number) {
  return fmt::format("helper-{}-{}", system::sha256_hex(caller).substr(0, 12), number);
}

HelperTable& load_caller_helpers(HelperRegistry& registry, std::string_view caller) {
  fs::path key = caller_table_key(caller);
  // The reference survives the arrival of other callers, but a sweep can erase the table, so it
  // must not be used after the lock is released.
  HelperTable& table = registry.callers[key];
  // The caller is marked before the read. A failed read is therefore logged once and not retried,
  // and a table that is later swept empty is not filled from disk again.
  if (registry.loaded.insert(key).second) {
    auto saved = read_helpers_state(system::data_dir(), caller);
    if (!saved) {
      system::log_line("helper", fmt::format("saved helpers of {} not read: {}", caller, saved.error()));
    } else if (!saved->empty()) {
      std::size_t running = 0, ended = 0;
      auto now = HelperClock::now();
      for (const auto& helper : *saved) {
        if (table.contains(helper.id)) continue;
        HelperRecord record;
        record.name = helper.name;
        record.engine = helper.engine;
        record.status = helper.status;
        record.now.clear();
        record.result = helper.result;
        // Steady-clock times don't carry over a restart, so they are rebuilt from the saved
        // duration: 90 saved seconds put the start 90 seconds before now, and helper_seconds gives
        // 90 again. Ending the record now also gives it a fresh three hours before the sweep takes
        // it.
        record.started = now - std::chrono::seconds(helper.seconds);
        record.ended = now;
        record.number = helper.id;
        record.pid = helper.pid;
        if (helper.status == "running") {
          ++running;
          record.status = "stopped";
          record.result = std::string(kStoppedByRestart);
          // Signalling under the lock is only the two kill calls; the later SIGKILL runs
          // on its own thread.
          if (process_alive(helper.pid) && carries_helper_id(helper.pid, helper_id(caller, helper.id)) &&
              helper_group_killable(static_cast<pid_t>(helper.pid))) {
            kill_helper_group(static_cast<pid_t>(helper.pid));
            ++ended;
          }
        }
        table.emplace(helper.id, std::move(record));
      }
      system::log_line("helper",
                       fmt::format("read back {} helper(s) of {} saved before the app restarted: {} were running and "
                                   "are reported stopped, {} left process group(s) ended",
                                   saved->size(), caller, running, ended));
      // Written back at once, so that a second restart does not read them as running again.
      if (running > 0) save_helpers_table(caller, table);
    }
  }
  return table;
}

void sweep_helpers(HelperRegistry& registry, HelperClock::time_point now) {
  for (auto it = registry.callers.begin(); it != registry.callers.end();) {
    auto& table = it->second;
    std::erase_if(table, [&](const auto& entry) {
      const HelperRecord& record = entry.second;
      // A running helper stays however old it is. An ended one without an end time is aged from
      // its start.
      return record.status != "running" && now - record.ended.value_or(record.started) >= kEndedKept;
    });
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = table.empty() ? registry.callers.erase(it) : std::next(it);
  }
}

std::size_t count_running_helpers(const HelperRegistry& registry) {
  std::size_t count = 0;
  for (const auto& [key, table] : registry.callers)
    for (const auto& [number, record] : table) count += record.status == "running";
  return count;
}

std::size_t count_running_helpers_of_caller(const HelperRegistry& registry, std::string_view caller) {
  auto it = registry.callers.find(caller_table_key(caller));
  if (it == registry.callers.end()) return 0;
  std::size_t count = 0;
  for (const auto& [number, record] : it->second) count += record.status == "running";
  return count;
}

bool engine_program_on_path(std::string_view path, std::string_view engine) {
  std::string_view program;
  if (engine == "antigravity" || engine == "agy")
    program = "agy";
  else if (engine == "claude" || engine == "codex" || engine == "grok" || engine == "dadi")
    program = engine;
  else
    return false;
  // Walks the colon-separated folders. "/a::/b" tries /a and then /b; the empty entry between them
  // is skipped, not read as the current folder.
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    std::string_view folder = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!folder.empty()) {
      struct stat info {};
      std::string file = fmt::format("{}/{}", folder, program);
      // stat follows symbolic links, so a link to a program counts. One execute bit of the three
      // is enough; whether this user may run the file is not tested.
      if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

fs::path helper_work_dir(const HelperSpawn& spawn) {
  return fs::path(spawn.caller) / "agents" / fmt::format("{}.work", spawn.number);
}

fs::path helper_mcp_path(std::string_view caller, std::uint32_t number) {
  return fs::path(caller) / "agents" / fmt::format("{}.mcp.json", number);
}

void remove_helper_folder(const HelperSpawn& spawn) {
  fs::path work = helper_work_dir(spawn);
  std::error_code error;
  // The error code keeps a failed removal from throwing. A folder that was never made is no
  // failure, so the log line depends on whether it still exists afterwards.
  fs::remove_all(work, error);
  error.clear();
  if (fs::exists(work, error))
    system::log_line("helper",
                     fmt::format("agent {} folder could not be removed: {}", spawn.number, system::display_path(work)));
  fs::remove(helper_mcp_path(spawn.caller, spawn.number), error);
  fs::path agents = fs::path(spawn.caller) / "agents";
  error.clear();
  // Files of another helper keep the folder in place. If the folder is missing, is_empty sets the
  // error and nothing more is tried.
  if (fs::is_empty(agents, error) && !error) fs::remove(agents, error);
}

void forget_helper(std::string_view caller, std::uint32_t number) {
  auto& registry = helper_registry();
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.callers.find(caller_table_key(caller));
    if (it != registry.callers.end()) {
      it->second.erase(number);
      if (it->second.empty()) registry.callers.erase(it);
    }
  }
  registry.changed.notify_all();
  save_helpers_state(caller);
}

std::optional<HelperRecord> helper_snapshot(std::string_view caller, std::uint32_t number) {
  auto& registry = helper_registry();
  std::lock_guard lock(registry.mutex);
  auto& table = load_caller_helpers(registry, caller);
  auto it = table.find(number);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::vector<HelperRecord> helper_snapshots(std::string_view caller) {
  auto& registry = helper_registry();
  std::lock_guard lock(registry.mutex);
  std::vector<HelperRecord> out;
  for (const auto& [number, record] : load_caller_helpers(registry, caller)) out.push_back(record);
  return out;
}

std::size_t running_helper_count() {
  auto& registry = helper_registry();
  std::lock_guard lock(registry.mutex);
  return count_running_helpers(registry);
}

std::uint64_t helper_seconds(const HelperRecord& record, HelperClock::time_point now) {
  auto end = record.ended.value_or(now);
  if (end < record.started) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(end - record.started).count());
}

void set_helper_closed_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = hook ? std::make_shared<std::function<void(const std::string&)>>(std::move(hook)) : nullptr;
}

void run_helper_closed_hook(const std::string& id) {
  std::shared_ptr<std::function<void(const std::string&)>> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    // The shared pointer is copied so that the hook runs outside the lock: it may take its time or
    // set a new hook, and the one being run stays alive until it returns.
    hook = g_hook;
  }
  if (hook) (*hook)(id);
}

void sweep_helper_tables() {
  auto& registry = helper_registry();
  std::lock_guard lock(registry.mutex);
  sweep_helpers(registry, HelperClock::now());
}

void reset_helper_registry_for_testing() {
  auto& registry = helper_registry();
  std::lock_guard lock(registry.mutex);
  registry.callers.clear();
  registry.loaded.clear();
  registry.queue.clear();
}

}  // namespace bm::agent
