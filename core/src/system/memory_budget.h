// The guard that ends the heaviest foreign process of the app's tree when the machine runs short.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/memory_info.h"

namespace bm::system {

// The guard's cap: BM_MEMORY_GUARD_CAP_MB when it is a number above 0, else 80 % of
// physical memory.
std::uint64_t memory_guard_cap(std::uint64_t physical);

struct GuardAction {
  std::string name;
  std::uint64_t rss = 0;
  std::uint64_t app_total = 0;
  std::int32_t pid = 0;
  bool operator==(const GuardAction&) const = default;
};

// What the app's processes hold now.
struct AppMemoryCensus {
  std::vector<std::pair<std::int32_t, std::uint64_t>> processes;  // (pid, resident bytes)
  std::uint64_t app_total = 0;
  std::uint64_t detached_total = 0;
  std::uint64_t detached_count = 0;
  std::uint64_t webkit_total = 0;
  std::uint64_t webkit_count = 0;
  std::uint64_t session_total = 0;
  std::uint64_t started_total = 0;
  std::uint64_t started_count = 0;
};

// One process as its status file tells it.
struct ProcStatus {
  std::int32_t parent = 0;
  std::uint64_t rss = 0;  // resident bytes
};
// Every readable process by pid, from /proc/<pid>/status.
std::map<std::int32_t, ProcStatus> read_proc_status_table();

// The program's own process tree and the trees below its sessions' terminal hosts
// (`sessions/<id>/host.pid`, slept sessions left out), each process counted once.
// Never fails; unreadable processes are left out.
AppMemoryCensus app_memory_census(const std::filesystem::path& data_folder, bool log);

// The parts of the machine one guard step touches, so a test can set the memory state.
struct GuardServices {
  std::function<MemoryInfo()> snapshot;
  std::function<AppMemoryCensus()> census;
  std::function<std::string(std::int32_t)> process_name;
  std::function<bool(std::int32_t pid, std::chrono::milliseconds grace)> terminate;
  std::int32_t own_pid = 0;
};

// One guard step against the real machine; present only when a process was ended.
std::optional<GuardAction> memory_guard_tick(const std::filesystem::path& data_folder);
std::optional<GuardAction> memory_guard_tick(const GuardServices& services);

// The companion program and the web view's processes, which the guard never ends.
bool is_protected_process_name(std::string_view name);
// SIGTERM, up to `grace` to go, then SIGKILL and up to a second; true when it is gone.
// Never signals a pid below 2 or this program.
bool terminate_process(std::int32_t pid, std::chrono::milliseconds grace);
// False once a null signal fails (also for lack of permission) or the process is a zombie.
bool process_alive(std::int32_t pid);
// /proc/<pid>/comm trimmed; empty when unreadable.
std::string read_process_comm(std::int32_t pid);

}  // namespace bm::system
