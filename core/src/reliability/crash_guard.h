#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace bm::reliability {

// The crash guard: a small process that outlives the desktop program, waits for the
// watched process to end and reopens the program after a crash, at most three times
// in ten minutes. Both programs answer `--crash-guard <pid> [<app program>]` with it.
// Files in the data folder: `clean-exit` (the pid that ended in order),
// `crash-relaunches` (one relaunch time per line), and the markers it only reads.

struct CleanExit {};
struct UpdateRestart {};
struct OtherInstance {
  std::uint32_t pid = 0;
};
struct TooMany {
  std::size_t count = 0;
};
struct Relaunch {
  std::size_t count = 0;  // relaunches within the window, this one included
};
using CrashGuardDecision = std::variant<CleanExit, UpdateRestart, OtherInstance, TooMany, Relaunch>;

// Exit code: 0 after any decision, 1 when the program to reopen is unknown, 2 on a
// usage error (the line goes to err). `args` starts with "--crash-guard".
int run_crash_guard(std::span<const std::string> args, std::ostream& err);

// What to do once the watched process is gone; records the relaunch when it is one.
CrashGuardDecision decide_after_exit(const std::filesystem::path& data, pid_t pid, double now);
// The recorded relaunch times t with t <= now and now - t < 600, in file order.
std::vector<double> recent_relaunches(const std::filesystem::path& data, double now);
// Whether `clean-exit` names exactly this process.
bool clean_exit_marked(const std::filesystem::path& data, pid_t pid);
// Whether `restarting-for-update` was written less than 600 s before now.
bool restart_for_update_marked(const std::filesystem::path& data, double now);
bool restart_for_update_marked(const std::filesystem::path& data);

// Starts the command with its input and output on the null device, in a process group
// of its own, without waiting; the child's pid or the system's error text.
[[nodiscard]] std::expected<pid_t, std::string> spawn_quiet_group(const std::vector<std::string>& command);

// Seconds since the Unix epoch on the wall clock; 0 before the epoch.
double now_unix_seconds();

}  // namespace bm::reliability
