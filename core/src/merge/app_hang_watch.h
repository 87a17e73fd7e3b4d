// Whether the desktop program still answers, as every companion process judges it from
// the data folder: the heartbeat it writes, the lock it holds while it runs, and the
// marker a takeover leaves so one hang is not taken over again and again.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bm::merge {

// The `app-alive` heartbeat: the desktop program's pid and the Unix times of its main
// and timer threads' last beats.
struct AppAlive {
  std::uint32_t pid = 0;
  std::uint64_t main = 0;
  std::uint64_t grade = 0;
  bool operator==(const AppAlive&) const = default;
};
// Nothing unless all three keys read and the pid fits 32 bits.
std::optional<AppAlive> parse_app_alive(std::string_view text);
std::optional<AppAlive> read_app_alive(const std::filesystem::path& data);

struct AppState {
  enum class Kind { Answers, Hung, NoApp };
  Kind kind = Kind::Answers;
  std::uint32_t pid = 0;     // Hung: the silent program
  std::uint64_t silent = 0;  // Hung: seconds since its older beat
  bool answers() const { return kind == Kind::Answers; }
  bool operator==(const AppState&) const = default;
};
// Beats older than this (in seconds) make a running program hung.
inline constexpr std::uint64_t kHungAfterSeconds = 180;

AppState probe_app_state(const std::filesystem::path& data);
// The judgement itself, from what was read; `self` is the asking process.
AppState judge_app_state(const std::optional<AppAlive>& alive, bool running, std::uint64_t now, pid_t self);

// A desktop program holds its lock in the data folder.
bool desktop_running(const std::filesystem::path& data);
// Another process holds `app-hang-takeover.lock`.
bool takeover_running(const std::filesystem::path& data);
// The marker a takeover left silences this hang at `now` (Unix seconds).
bool quiet_marker_active(const std::filesystem::path& data, const AppState& state, std::uint64_t now);
// Some project has a mission due for grading now.
bool missions_due_anywhere(const std::filesystem::path& data);

// What one watch remembers: since when the desktop program has been hung or absent.
struct WatchMemory {
  std::optional<std::chrono::steady_clock::time_point> bad_since;
};
// One check's decision; `spawn` starts the takeover process and says whether it started.
void decide_takeover(WatchMemory& memory, const AppState& state, std::chrono::steady_clock::time_point now,
                     const std::filesystem::path& data, const std::function<bool()>& spawn);
// Starts `app-hang-takeover` from the companion executable, detached in a process group
// of its own; a reaper thread waits for it.
bool spawn_takeover_process(const std::filesystem::path& executable);
// The watch thread of an `mcp` process: once a minute, a probe and a decision. Nothing
// when BRINDLEMOR_NO_HANG_TAKEOVER is set.
void start_app_hang_watch(const std::filesystem::path& data, const std::filesystem::path& executable);

// "45s" below a minute, else "3m07s".
std::string hang_duration(std::uint64_t seconds);
// Seconds since 1970; 0 when the clock reads earlier.
std::uint64_t unix_seconds_now();

inline constexpr std::string_view kTakeoverLockFile = "app-hang-takeover.lock";
inline constexpr std::string_view kQuietMarkerFile = "app-hang-takeover-quiet";
inline constexpr std::string_view kDesktopLockFile = "desktop.lock";

}  // namespace bm::merge
