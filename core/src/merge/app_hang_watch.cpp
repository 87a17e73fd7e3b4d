/*
 * Judges from the heartbeat file and the locks in the data folder whether the desktop program
 * answers, and starts a takeover process once it has been hung or absent long enough. A detached
 * thread sleeps, probes, decides and repeats. The only state carried between its rounds is the
 * moment the bad state was first seen; everything else is read afresh. The takeover runs as a
 * child process, and what keeps two of them apart is its lock file, which watchers in other
 * processes see too.
 */
#include "merge/app_hang_watch.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "hub/hub_folders.h"
#include "merge/project_grading.h"
#include "reliability/process.h"
#include "system/instance_lock.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::merge {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTag = "app-hang";
constexpr auto kCheckEvery = 60s;
// Below the check interval on purpose of the arithmetic: a bad state first seen at one check is at
// least 60 s old at the next, so two bad checks in a row are enough and one is not.
constexpr auto kBadFor = 50s;
// A takeover bounds its own passes to half an hour; one that outlives this is ended.
constexpr auto kTakeoverLimit = 3600s;
constexpr std::size_t kWatchStackBytes = 256 * 1024;

// A lock another open file holds, tested without taking it for longer than the test.
bool held_elsewhere(const fs::path& path, int open_flags, int lock_kind) {
  // A file that cannot be opened counts as not held.
  auto file = system::posix::open(path, open_flags);
  if (!file) return false;
  // LOCK_NB makes the test return at once. LOCK_SH fails only against an exclusive holder, LOCK_EX
  // against a shared one too.
  if (::flock(file->get(), lock_kind | LOCK_NB) == 0) return false;  // closing releases it
  return errno == EWOULDBLOCK;
}

// Signal 0 delivers nothing and only tests the pid; EPERM means the process exists but may not be
// signalled by this one.
bool process_exists(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// The keys may come in any order and unknown lines are skipped. "pid 42", "main 1000", "grade 990"
// on three lines give {42, 1000, 990}.
std::optional<AppAlive> parse_app_alive(std::string_view text) {
  std::optional<std::uint64_t> pid, main, grade;
  auto take = [](std::string_view line, std::string_view key, std::optional<std::uint64_t>& slot) {
    // The space after the key is required, so "mainly 5" is not read as "main". The first value
    // that parses wins; one that does not leaves the slot open for a later line.
    if (slot || !line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return;
    slot = system::parse_plus_unsigned<std::uint64_t>(system::trim(line.substr(key.size() + 1)));
  };
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    take(line, "pid", pid);
    take(line, "main", main);
    take(line, "grade", grade);
    // Without this break npos + 1 would wrap to 0 and the last line would be read forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // The range check keeps the narrowing cast below from losing bits.
  if (!pid || !main || !grade || *pid > UINT32_MAX) return std::nullopt;
  return AppAlive{static_cast<std::uint32_t>(*pid), *main, *grade};
}

std::optional<AppAlive> read_app_alive(const fs::path& data) {
  auto text = system::posix::read_file(data / "app-alive");
  if (!text) return std::nullopt;
  return parse_app_alive(*text);
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

bool desktop_running(const fs::path& data) {
  // The window's instance lock says the same where the desktop lock is not taken.
  return held_elsewhere(data / kDesktopLockFile, O_RDONLY, LOCK_SH) || system::instance_lock_held(data);
}

bool takeover_running(const fs::path& data) { return held_elsewhere(data / kTakeoverLockFile, O_RDWR, LOCK_EX); }

// The older beat decides, so one stalled thread is enough while the other still beats. With main
// 1000 and grade 800, a probe at 980 finds 180 s and still answers; at 981 the program is hung.
AppState judge_app_state(const std::optional<AppAlive>& alive, bool running, std::uint64_t now, pid_t self) {
  // Pid 0 is refused because kill would then address the caller's own process group.
  if (alive && alive->pid != 0 && alive->pid != static_cast<std::uint32_t>(self) && running &&
      process_exists(alive->pid)) {
    std::uint64_t older = std::min(alive->main, alive->grade);
    // A beat later than `now` counts as no silence instead of wrapping to a huge number.
    std::uint64_t silent = now > older ? now - older : 0;
    if (silent <= kHungAfterSeconds) return {};
    return {AppState::Kind::Hung, alive->pid, silent};
  }
  // A held lock without a usable heartbeat counts as answering, so nothing is taken over on a
  // guess.
  return running ? AppState{} : AppState{AppState::Kind::NoApp, 0, 0};
}

AppState probe_app_state(const fs::path& data) {
  auto alive = read_app_alive(data);
  auto now = unix_seconds_now();
  return judge_app_state(alive, desktop_running(data), now, ::getpid());
}

// The marker reads "pid <n> at <seconds>" and holds for 600 s, for the same pid only. "pid 42 at
// 1000" silences a hang of pid 42 through 1599; pid 0 stands for no running program.
bool quiet_marker_active(const fs::path& data, const AppState& state, std::uint64_t now) {
  auto text = system::posix::read_file(data / kQuietMarkerFile);
  if (!text) return false;
  auto words = words_of(*text);
  if (words.size() != 4 || words[0] != "pid" || words[2] != "at") return false;
  auto pid = system::parse_plus_unsigned<std::uint32_t>(words[1]);
  auto at = system::parse_plus_unsigned<std::uint64_t>(words[3]);
  // The test for a marker dated in the future comes first, so the subtraction cannot wrap.
  if (!pid || !at || now < *at || now - *at >= 600) return false;
  std::uint32_t hung = state.kind == AppState::Kind::Hung ? state.pid : 0;
  return *pid == hung;
}

bool missions_due_anywhere(const fs::path& data) {
  for (const auto& project : hub::list_project_hubs(data)) {
    auto hub_folder = hub::project_hub_dir(data, project.folder);
    if (hub_folder && project_has_mission_due(*hub_folder)) return true;
  }
  return false;
}

void decide_takeover(WatchMemory& memory, const AppState& state, std::chrono::steady_clock::time_point now,
                     const fs::path& data, const std::function<bool()>& spawn) {
  if (state.answers()) {
    if (memory.bad_since) system::log_line(kTag, "the app answers again: no takeover needed");
    memory.bad_since.reset();
    return;
  }
  // A change from hung to absent keeps the first time, since only an answering program resets it.
  if (!memory.bad_since) memory.bad_since = now;
  if (now - *memory.bad_since < kBadFor) return;
  const bool hung = state.kind == AppState::Kind::Hung;
  // A hung program is taken over whether or not missions are due, an absent one only when there is
  // work.
  if (!hung && !missions_due_anywhere(data)) return;
  if (takeover_running(data)) return;
  if (quiet_marker_active(data, state, unix_seconds_now())) return;
  // `bad_since` stays set after a start, so the next check would spawn again unless the takeover's
  // lock or its marker stops it.
  const char* outcome = spawn() ? "started" : "not started";
  if (hung)
    system::log_line(kTag, fmt::format("app pid {} silent for {}: takeover process {}", state.pid,
                                       hang_duration(state.silent), outcome));
  else
    system::log_line(kTag, fmt::format("no app runs and missions are due: takeover process {}", outcome));
}

bool spawn_takeover_process(const fs::path& executable) {
  reliability::ChildCommand command;
  command.program = executable.string();
  command.args = {"app-hang-takeover"};
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  if (!child) {
    system::log_line(kTag, fmt::format("takeover process not started: {}", child.error()));
    return false;
  }
  // Copied first, because the child is moved into the reaper.
  const pid_t pid = child->pid;
  auto reaper = reliability::start_reaper_thread("app-hang-reap", std::move(*child), kTakeoverLimit);
  // Without a reaper the takeover still runs; it is left as a zombie until this process ends.
  if (!reaper) system::log_line(kTag, fmt::format("takeover process {} has no reaper: {}", pid, reaper.error()));
  system::log_line(kTag, fmt::format("takeover process {} started from {}", pid, executable.string()));
  return true;
}

namespace {

void watch_loop(const fs::path& data, const fs::path& executable) {
  WatchMemory memory;
  for (;;) {
    std::this_thread::sleep_for(kCheckEvery);
    auto state = probe_app_state(data);
    // The steady clock times the bad state, so a change of the wall clock cannot shorten or
    // stretch the wait.
    decide_takeover(memory, state, std::chrono::steady_clock::now(), data,
                    [&] { return spawn_takeover_process(executable); });
    system::release_memory_now();
  }
}

}  // namespace

void start_app_hang_watch(const fs::path& data, const fs::path& executable) {
  if (std::getenv("BRINDLEMOR_NO_HANG_TAKEOVER")) return;
  // One watcher per process, however many callers ask.
  static std::atomic<bool> running{false};
  // exchange gives the earlier value, so of several callers at once only one goes on.
  if (running.exchange(true)) return;
  auto started =
      system::spawn_detached("app-hang-watch", kWatchStackBytes, [data, executable] { watch_loop(data, executable); });
  if (!started) {
    // Cleared so that a later call can try again.
    running = false;
    system::log_line(kTag, fmt::format("watch thread not started: {}", started.error()));
  }
}

std::string hang_duration(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  // Hours are not split off: 3600 gives "60m00s".
  return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
}

}  // namespace bm::merge
