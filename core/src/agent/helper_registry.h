// Helper agents: further agent tools a main agent starts for one browser task each.
// The process-wide registry of their records, per caller (the requesting session's IPC
// folder), and the files a helper keeps in that folder.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

using HelperClock = std::chrono::steady_clock;

struct HelperRecord {
  std::optional<std::int64_t> owner;  // the asking agent's process id
  std::string name;
  std::string engine;
  std::string status = "running";  // then "done", "failed" or "stopped"
  std::string now = "Starting";
  std::string result;
  std::optional<std::string> requested_engine;  // set when its usage limit replaced it
  HelperClock::time_point started = HelperClock::now();
  std::optional<HelperClock::time_point> ended;
  std::uint32_t number = 0;
  std::uint32_t pid = 0;  // 0 until launched
};

// What the spawn hands the prompt builder and the launch.
struct HelperSpawn {
  std::string name;
  std::string task;
  std::string engine;
  std::filesystem::path zor;
  std::string caller;
  std::optional<std::string> model;
  std::uint32_t number = 0;
};

using HelperTable = std::map<std::uint32_t, HelperRecord>;

struct HelperTicket {
  std::filesystem::path caller;
  std::uint64_t number = 0;
};

// Guarded by `mutex`; `changed` is broadcast whenever a helper stops running or a record
// is removed. Nothing holds the lock while it sleeps, starts a process or writes a file.
struct HelperRegistry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::filesystem::path, HelperTable> callers;
  std::set<std::filesystem::path> loaded;  // callers whose saved helpers were read back
  std::deque<HelperTicket> queue;
  std::uint64_t next_ticket = 1;
};

HelperRegistry& helper_registry();
// The registry's key of a caller: the same folder written with a trailing or doubled
// slash is the same caller.
std::filesystem::path caller_table_key(std::string_view caller);

// "helper-" + 12 hex digits of the caller key's SHA-256 + "-" + number.
std::string helper_id(std::string_view caller, std::uint32_t number);

// With the lock held: the caller's table, created when missing; the first time a caller
// is seen its saved helpers are read back (those saved running are reported stopped and
// their process groups ended).
HelperTable& load_caller_helpers(HelperRegistry& registry, std::string_view caller);
// With the lock held: removes ended records older than three hours; empty callers go.
void sweep_helpers(HelperRegistry& registry, HelperClock::time_point now);
// With the lock held.
std::size_t count_running_helpers(const HelperRegistry& registry);
std::size_t count_running_helpers_of_caller(const HelperRegistry& registry, std::string_view caller);

// Whether the engine's program ("agy" for antigravity) is an executable file on the PATH.
bool engine_program_on_path(std::string_view path, std::string_view engine);

// `agents/{n}.work` and `agents/{n}.mcp.json` in the caller's folder.
std::filesystem::path helper_work_dir(const HelperSpawn& spawn);
std::filesystem::path helper_mcp_path(std::string_view caller, std::uint32_t number);
// Removes the helper's work folder and MCP file, and the `agents` folder once empty.
void remove_helper_folder(const HelperSpawn& spawn);

// Removes the record (and an emptied caller), wakes the waiters and saves the caller.
void forget_helper(std::string_view caller, std::uint32_t number);

// Copies taken under the lock.
std::optional<HelperRecord> helper_snapshot(std::string_view caller, std::uint32_t number);
std::vector<HelperRecord> helper_snapshots(std::string_view caller);
std::size_t running_helper_count();

// Whole seconds from the start to the end, or to now; 0 when negative.
std::uint64_t helper_seconds(const HelperRecord& record, HelperClock::time_point now);

// Sets the callback run with a helper id when a helper stops or ends (closes its
// browser windows); empty clears it.
void set_helper_closed_hook(std::function<void(const std::string&)> hook);
void run_helper_closed_hook(const std::string& id);

// The timer thread's clean-up step.
void sweep_helper_tables();

// Forgets every caller (tests that restart the registry).
void reset_helper_registry_for_testing();

}  // namespace bm::agent
