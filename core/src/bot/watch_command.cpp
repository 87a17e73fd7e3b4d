/*
 * Runs a probe command under /bin/sh and returns its exit code and text. run_with_time_limit asks
 * the calling thread's memo first; on a miss run_child starts the child, two detached threads
 * drain its pipes into a shared Capture, and the caller polls for the exit until the limit.
 * Results are remembered only while a scan scope is open, and the memo is per thread, so a scope
 * must be opened, used and ended on one thread.
 */
#include "bot/watch_command.h"

#include <fmt/format.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "reliability/process.h"
#include "system/agent_path.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ScanMemo {
  int open_scans = 0;
  std::map<std::string, ChildResult> results;
  std::uint64_t started = 0;
};

// One memo per thread, so its counts and results need no lock.
ScanMemo& memo() {
  thread_local ScanMemo instance;
  return instance;
}

// Atomic, since one thread may set the limit while another is running a probe.
std::atomic<std::int64_t> g_limit_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeLimit).count()};

const std::string& agent_tool_path() {
  static const std::string path = system::agent_search_path(system::CandidateTest::Directory);
  return path;
}

// What the readers and the runner share; the readers may outlive the call.
struct Capture {
  std::mutex lock;
  std::condition_variable finished;
  std::string text[2];
  int done = 0;
};

// Holding the shared_ptr by value keeps the Capture alive when run_child has already returned.
// Text and done change under one lock, so a counted stream has its text in place.
void read_stream(std::shared_ptr<Capture> capture, int slot, system::UniqueFd fd) {
  std::string bytes;
  char buffer[8192];
  // The last read asks only for the room left: with 65000 bytes kept it asks for 536.
  while (bytes.size() < kProbeOutputBytes) {
    ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, kProbeOutputBytes - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  fd = system::UniqueFd();  // a command that keeps writing gets a broken pipe
  if (!system::is_valid_utf8(bytes)) bytes.clear();
  std::lock_guard guard(capture->lock);
  capture->text[slot] = std::move(bytes);
  ++capture->done;
  capture->finished.notify_all();
}

ChildResult run_child(const std::string& command_line, const std::optional<fs::path>& folder,
                      const ProbeEnvironment& environment) {
  reliability::ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", command_line};
  std::error_code error;
  // A folder that is not there leaves cwd unset, and the probe still runs.
  if (folder && fs::is_directory(*folder, error)) command.cwd = *folder;
  bool path_given = false;
  // A PATH from the caller, in any letter case, wins over the agent's search path.
  for (const auto& [name, value] : environment) path_given = path_given || system::to_lower_ascii(name) == "path";
  if (!path_given) command.env_set.emplace_back("PATH", agent_tool_path());
  for (const auto& pair : environment) command.env_set.push_back(pair);

  ++memo().started;
  auto child = reliability::start_child(command);
  if (!child) return {-1, fmt::format("could not run the probe: {}", child.error())};

  auto capture = std::make_shared<Capture>();
  std::thread(read_stream, capture, 0, std::move(child->out)).detach();
  std::thread(read_stream, capture, 1, std::move(child->err)).detach();

  const auto started = Clock::now();
  const auto limit = std::chrono::milliseconds(g_limit_ms.load());
  std::int32_t code = -1;
  auto grace = std::chrono::milliseconds(2000);
  while (true) {
    int status = 0;
    pid_t reaped = ::waitpid(child->pid, &status, WNOHANG);
    if (reaped == child->pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (reaped == 0 && Clock::now() - started < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (reaped < 0 && errno == EINTR) continue;
    // Past the limit, or the status cannot be asked: the whole group goes.
    ::kill(-child->pid, SIGKILL);
    ::kill(child->pid, SIGKILL);
    // Reaps the killed shell so that no zombie stays behind.
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    system::log_line("bot", fmt::format("probe stopped after {}s", limit.count() / 1000));
    code = -1;
    grace = std::chrono::milliseconds(500);
    break;
  }

  std::string out, err;
  {
    std::unique_lock guard(capture->lock);
    // A background process can hold the pipes open after the shell has exited, so the wait is
    // bounded: 2 s after a normal exit, 500 ms after a kill. A stream not finished by then counts
    // as empty.
    capture->finished.wait_for(guard, grace, [&] { return capture->done >= 2; });
    if (capture->done < 2)
      system::log_line("bot", fmt::format("probe still had {} open output pipe(s) after exit", 2 - capture->done));
    out = capture->text[0];
    err = capture->text[1];
  }
  std::string output = out.empty() ? err : err.empty() ? out : out + "\n" + err;
  return {code, std::move(output)};
}

}  // namespace

ChildResult run_with_time_limit(const std::string& command_line, const std::optional<fs::path>& folder,
                                const ProbeEnvironment& environment) {
  auto& scan = memo();
  // The command line alone is the key; folder and environment play no part in a hit.
  if (scan.open_scans > 0)
    if (auto it = scan.results.find(command_line); it != scan.results.end()) return it->second;
  ChildResult result = run_child(command_line, folder, environment);
  if (scan.open_scans > 0) scan.results.insert_or_assign(command_line, result);
  return result;
}

void begin_scan_scope() { ++memo().open_scans; }

void end_scan_scope() {
  auto& scan = memo();
  // Scopes nest: with two open, the first end keeps the results and the second clears them. An end
  // without a begin leaves the count at 0.
  if (scan.open_scans > 0) --scan.open_scans;
  if (scan.open_scans == 0) scan.results.clear();
}

std::uint64_t probe_start_count() { return memo().started; }

void set_probe_time_limit_for_tests(std::chrono::milliseconds limit) { g_limit_ms = limit.count(); }

}  // namespace bm::bot
