/*
 * Runs one command in its own process group and returns its bounded output together with how it
 * ended. The calling thread polls waitpid and the stop callback every 50 ms, while a "step-output"
 * thread fills a shared CaptureBuffer from the pipe or the output file. The order at the end
 * matters: the process is reaped, leftover group members are ended, done is set, the reader is
 * joined, and only then are the bytes taken.
 */
#include "workflow/step_process.h"

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "reliability/process.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/threads.h"
#include "workflow/step_output.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace bm::workflow {
namespace {

using Clock = std::chrono::steady_clock;

// The parent's environment, then the built-in settings, then the caller's changes in
// their order; an empty value removes a variable.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::string, std::string>> vars;
  // Changes a variable in place, adds it, or removes it when the value is empty. Later changes
  // win: A set to empty and then to 2 ends as A=2.
  auto put = [&](const std::string& name, const std::string& value) {
    for (auto it = vars.begin(); it != vars.end(); ++it) {
      if (it->first != name) continue;
      if (value.empty())
        vars.erase(it);
      else
        it->second = value;
      return;
    }
    if (!value.empty()) vars.emplace_back(name, value);
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::size_t eq = entry.find('=');
    // The split is at the first equals sign, so "A=b=c" gives A the value "b=c"; entries without a
    // name are skipped. Inherited variables bypass put, so one that is already empty survives.
    if (eq == std::string_view::npos || eq == 0) continue;
    vars.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  put("AGY_CLI_DISABLE_AUTO_UPDATE", "true");
  put("PYTHONIOENCODING", "utf-8");
  for (const auto& [name, value] : changes) put(name, value);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Signal 0 only probes. The lower limit matters because a negated 0 would mean our own group and a
// negated 1 every process.
bool group_has_members(pid_t group) {
  return group >= 2 && group != ::getpid() && ::kill(-group, 0) == 0;
}

// An exit with 3 gives 3; a death by SIGKILL gives 128 + 9 = 137, as shells report it.
std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::function<bool()> stop_at(Clock::time_point deadline) {
  return [deadline] { return Clock::now() >= deadline; };
}

std::string user_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && shell[0] == '/') return shell;
  return "/bin/sh";
}

[[nodiscard]] std::expected<StepOutput, std::string> spawn_step_process(const StepCommand& command) {
  if (command.args.empty()) return std::unexpected(std::string("no command"));
  reliability::ChildCommand child;
  child.program = command.args.front();
  child.args.assign(command.args.begin() + 1, command.args.end());
  child.cwd = command.folder;
  child.base_env = child_environment(command.env);
  child.stdin_mode = reliability::ChildCommand::Stdin::null;
  if (command.output_file) {
    child.stdout_mode = child.stderr_mode = reliability::ChildCommand::Output::null;
  } else {
    child.stdout_mode = reliability::ChildCommand::Output::pipe;
    child.stderr_mode = reliability::ChildCommand::Output::to_stdout;
  }
  system::release_memory_soon();
  auto started = reliability::start_child(child);
  if (!started) return std::unexpected(std::move(started.error()));
  const pid_t pid = started->pid;
  // Called before the reader thread exists, so the caller learns the pid even when the reader then
  // fails to start.
  if (command.started) command.started(pid);

  auto buffer = std::make_shared<CaptureBuffer>();
  // std::function takes only copyable callables, so the descriptor sits behind a shared_ptr and is
  // moved out when the body runs.
  auto pipe = std::make_shared<system::UniqueFd>(std::move(started->out));
  // Lets this thread see whether the reader has finished without joining it, which could block.
  auto reading = std::make_shared<std::atomic<bool>>(true);
  std::function<void()> body;
  if (command.output_file)
    body = [buffer, path = *command.output_file, reading] {
      tail_output_file(path, *buffer);
      reading->store(false);
    };
  else
    body = [buffer, pipe, reading] {
      drain_output_pipe(std::move(*pipe), *buffer);
      reading->store(false);
    };
  auto reader = system::spawn_joinable("step-output", 131072, std::move(body));
  if (!reader) {
    // Nothing reads the output: the process is ended rather than left to block on a full pipe.
    ::kill(-pid, SIGKILL);
    int status = 0;
    // The killed child must still be reaped or it would stay a zombie; a wait interrupted by a
    // signal is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::move(reader.error()));
  }

  StepOutput result;
  std::optional<Clock::time_point> stop_asked;
  bool killed = false;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the process runs, which leaves each round free to look for a stop
    // request.
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      result.exit_code = exit_code_of(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
      break;
    }
    // Waiting itself failed, so there is no status to decode and exit_code stays empty.
    if (waited < 0 && errno != EINTR) {
      result.wait_error = fmt::format("wait: {}", std::strerror(errno));
      break;
    }
    // Once the callback has said true it is not asked again. With the default grace, SIGTERM goes
    // out at once and SIGKILL in the first round after 3 s; the killed flag keeps that to one
    // signal and one notice.
    if (!stop_asked) {
      if (command.stop_requested && command.stop_requested()) {
        stop_asked = Clock::now();
        result.stopped = true;
        ::kill(-pid, SIGTERM);
        if (command.signal_notice) command.signal_notice(false, pid);
      }
    } else if (!killed && Clock::now() - *stop_asked > command.grace) {
      ::kill(-pid, SIGKILL);
      killed = true;
      if (command.signal_notice) command.signal_notice(true, pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The leader has ended, but members that ignored SIGTERM may remain; after a stop they get no
  // further grace.
  if (stop_asked) ::kill(-pid, SIGKILL);

  // A background child that keeps the pipe open must not hold the step after it ended.
  if (!command.output_file)
    for (int i = 0; i < 30 && reading->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The group outlives its leader while any member remains. Members get SIGTERM, up to 10 checks
  // 15 ms apart (150 ms), then SIGKILL.
  if (group_has_members(pid)) {
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 10 && group_has_members(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (group_has_members(pid)) ::kill(-pid, SIGKILL);
    system::log_line("workflow", fmt::format("cleaned up leftover process group {} after step exit", pid));
  }
  // Set only after the leftovers were dealt with, so their last output can still be captured. The
  // join guarantees that nothing appends once take has run.
  buffer->done.store(true);
  reader->join();
  auto [bytes, truncated] = buffer->take();
  result.output = std::move(bytes);
  result.truncated = truncated;
  return result;
}

}  // namespace bm::workflow
