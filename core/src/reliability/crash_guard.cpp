/*
 * Watches one process by its pid and, once it is gone, decides from marker files and the instance
 * lock whether to start the program again. run_crash_guard drives this: it checks its arguments,
 * polls until the process has ended, pauses, asks decide_after_exit for a verdict and acts on it.
 * The checks run in a fixed order, and only the verdict to relaunch writes to the relaunch file.
 * That file carries the count from one guard process to the next.
 */
#include "reliability/crash_guard.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>

#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/instance_lock.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::reliability {
namespace {

// Used for both the relaunch times and the update marker. The log lines print the window as a
// literal 10 minutes, so a change here has to be made there too.
constexpr double kWindowSeconds = 600;
constexpr std::size_t kMaxRelaunches = 3;

void log(std::string_view message) { system::log_line("app", message); }

// Takes one leading plus sign and then digits to the very end: "+42" gives 42, while "-1", "42x",
// an empty text and a number beyond 32 bits give nothing.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text must be a number, so a line with anything after it is refused. from_chars also
// accepts "nan", but the range tests of the callers are false for it.
std::optional<double> parse_seconds(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Signal 0 sends nothing and only tests whether the pid exists. EPERM means that it exists but may
// not be signalled by us, so it counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

[[nodiscard]] std::expected<pid_t, std::string> spawn_quiet_group(const std::vector<std::string>& command) {
  ChildCommand child;
  // The command must hold at least the program: front() on an empty vector is undefined.
  child.program = command.front();
  child.args.assign(command.begin() + 1, command.end());
  child.stdout_mode = child.stderr_mode = ChildCommand::Output::null;
  // The guard outlives any unit of work: it belongs to no process owner.
  ProcessOwner::Scope none(nullptr);
  auto started = start_child(child);
  if (!started) return std::unexpected(started.error());
  return started->pid;
}

double now_unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return seconds > 0 ? seconds : 0;
}

bool clean_exit_marked(const std::filesystem::path& data, pid_t pid) {
  auto text = system::posix::read_file(data / "clean-exit");
  // The pid is compared so that a marker left by an earlier process does not excuse this one.
  return text && system::trim_ascii_space(*text) == std::to_string(pid);
}

bool restart_for_update_marked(const std::filesystem::path& data, double now) {
  auto text = system::posix::read_file(data / "restarting-for-update");
  if (!text) return false;
  std::string_view rest = system::trim_ascii_space(*text);
  // Only the first word is the time; text after the first white space is ignored.
  auto written = parse_seconds(rest.substr(0, rest.find_first_of(" \t\r\n\f\v")));
  // A time in the future does not count. With now at 1000, marks of 401 and 1000 are accepted, 400
  // and 1001 are not.
  return written && *written <= now && now - *written < kWindowSeconds;
}

bool restart_for_update_marked(const std::filesystem::path& data) {
  return restart_for_update_marked(data, now_unix_seconds());
}

std::vector<double> recent_relaunches(const std::filesystem::path& data, double now) {
  std::vector<double> times;
  auto text = system::posix::read_file(data / "crash-relaunches");
  if (!text) return times;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    auto t = parse_seconds(system::trim_ascii_space(rest.substr(0, end)));
    // Unreadable, future and expired lines are passed over. decide_after_exit writes back what is
    // left, so old lines vanish with the next recorded relaunch.
    if (t && *t <= now && now - *t < kWindowSeconds) times.push_back(*t);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return times;
}

CrashGuardDecision decide_after_exit(const std::filesystem::path& data, pid_t pid, double now) {
  // Meant endings come first, so that neither uses up one of the allowed relaunches.
  if (clean_exit_marked(data, pid)) return CleanExit{};
  if (restart_for_update_marked(data, now)) return UpdateRestart{};
  // If the lock attempt itself fails, that is no verdict: the relaunch count below still decides.
  if (auto lock = system::acquire_instance_lock(data); lock) {
    if (auto* held = std::get_if<system::InstanceLockHeldBy>(&*lock)) return OtherInstance{held->pid};
  }
  auto times = recent_relaunches(data, now);
  // The list does not hold the present relaunch yet: with two earlier ones this becomes the third
  // and is allowed, with three the answer is TooMany.
  if (times.size() >= kMaxRelaunches) return TooMany{times.size()};
  // Recorded before the start is tried, so a failed start counts toward the limit too.
  times.push_back(now);
  std::string lines;
  for (double t : times) lines += fmt::format("{}\n", t);
  (void)system::write_file_atomic(data / "crash-relaunches", lines);
  return Relaunch{times.size()};
}

int run_crash_guard(std::span<const std::string> args, std::ostream& err) {
  auto pid = args.size() >= 2 ? parse_pid(args[1]) : std::nullopt;
  // A pid of 0 would watch our own process group, forever.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    err << "usage: --crash-guard <pid> [<app program>]\n";
    return 2;
  }
  std::string program;
  if (args.size() >= 3) {
    program = args[2];
  } else {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return 1;
    program = self.string();
  }
  // Polled rather than waited for, since waitpid works only on a process's own children.
  auto watched = static_cast<pid_t>(*pid);
  while (alive(watched)) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::seconds(2));

  auto data = system::data_dir();
  auto decision = decide_after_exit(data, watched, now_unix_seconds());
  if (std::holds_alternative<CleanExit>(decision)) {
    std::error_code ec;
    // The marker is used up here, so a later process that happens to get the same pid is not taken
    // for one that ended cleanly.
    std::filesystem::remove(data / "clean-exit", ec);
  } else if (std::holds_alternative<UpdateRestart>(decision)) {
    log(fmt::format("crash guard: pid {} ended for an update; not reopening", watched));
  } else if (auto* other = std::get_if<OtherInstance>(&decision)) {
    log(fmt::format("crash guard: pid {} ended without a clean exit, but pid {} already has the window", watched,
                    other->pid));
  } else if (auto* many = std::get_if<TooMany>(&decision)) {
    log(fmt::format("crash guard: pid {} crashed again; not reopening after {} relaunches in {} min", watched,
                    many->count, 10));
  } else if (auto* relaunch = std::get_if<Relaunch>(&decision)) {
    // The guard does not wait for the reopened program: it ends right after.
    if (auto started = spawn_quiet_group({program, "--relaunched-after-crash"}); started)
      log(fmt::format("relaunched after crash: pid {} ended without a clean exit ({} of {} in {} min)", watched,
                      relaunch->count, kMaxRelaunches, 10));
    else
      log(fmt::format("crash guard: pid {} crashed and the relaunch failed: {}", watched, started.error()));
  }
  return 0;
}

}  // namespace bm::reliability
