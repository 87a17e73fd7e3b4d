/*
 * Starts child processes with posix_spawn, feeds and drains their pipes, and waits for them with
 * or without a time limit. The waiting calls all go through run_child, which starts the child,
 * hands its pipes to detached threads, reaps it, and then copies whatever output has arrived. Each
 * child leads its own process group, whose id is its pid, and the timeout and reaper paths rely on
 * this to signal its descendants along with it. A started child must be waited for exactly once,
 * either by run_child or by the reaper thread.
 */
#include "reliability/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include "reliability/process_list.h"
#include "system/log.h"
#include "system/text.h"
#include "system/threads.h"
#include "system/unique_fd.h"

extern char** environ;

namespace bm::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using system::UniqueFd;

std::string errno_text(int error) { return std::strerror(error); }

// The child's environment: ours with the removals and settings applied.
std::vector<std::string> child_environment(const ChildCommand& command) {
  std::vector<std::string> base;
  if (command.base_env)
    base = *command.base_env;
  else
    for (char** entry = environ; entry && *entry; ++entry) base.emplace_back(*entry);
  std::vector<std::string> env;
  for (const auto& entry : base) {
    std::string_view text(entry);
    std::string_view name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const auto& removed : command.env_remove) dropped = dropped || name == removed;
    for (const auto& [set_name, value] : command.env_set) dropped = dropped || name == set_name;
    if (!dropped) env.emplace_back(text);
  }
  // Inherited entries with these names were dropped above, so each setting replaces the old value
  // instead of standing beside it. A name that is both removed and set ends up set.
  for (const auto& [name, value] : command.env_set) env.push_back(name + "=" + value);
  return env;
}

std::string env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    // The equals sign must follow directly, so PATH doesn't match PATHS=x. The first match wins,
    // and a missing name reads the same as an empty value.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// Frees a spawn's attributes and file actions however the start ends.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// posix_spawn with the child in a process group of its own. glibc starts it with
// clone(CLONE_VM | CLONE_VFORK), so a parent holding gigabytes pays no page-table copy,
// and reports a failed exec (or folder change) as the call's own error.
[[nodiscard]] std::expected<RunningChild, std::string> spawn_child(const ChildCommand& command) {
  std::vector<std::string> env = child_environment(command);
  // A bare name is looked up in the child's PATH, not ours; exec never sees a bare name,
  // which it would take from the child's working folder.
  auto found = find_program(command.program, env_value(env, "PATH"));
  if (!found) return std::unexpected(errno_text(ENOENT));
  std::string program = std::move(*found);
  std::vector<std::string> argv_text;
  // arg0 changes only the name the child sees as its own; the file to run is still found from
  // program.
  argv_text.push_back(command.arg0.value_or(command.program));
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  // The pointers refer into argv_text, so they are taken only once it is complete. Growing it
  // later could move the strings and leave them dangling; the same holds for env and envp.
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const bool pipe_in = command.stdin_mode == ChildCommand::Stdin::pipe;
  const bool pipe_out = command.stdout_mode == ChildCommand::Output::pipe;
  const bool pipe_err = command.stderr_mode == ChildCommand::Output::pipe;

  auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> bool {
    int fds[2];
    // Close-on-exec keeps these ends out of children that other threads start meanwhile. A stray
    // copy of a write end would keep our reader from ever seeing the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
  };
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  if ((pipe_in && !make_pipe(in_read, in_write)) || (pipe_out && !make_pipe(out_read, out_write)) ||
      (pipe_err && !make_pipe(err_read, err_write)))
    return std::unexpected(errno_text(errno));

  SpawnSetup setup;
  // Every signal at its default action and none blocked, whatever this thread has.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Both choices leave the child leading a group whose id equals its pid, so kill(-pid) works in
  // either case.
  flags |= command.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  // These calls return the error number instead of setting errno. The first failure stays in rc
  // and skips the remaining steps.
  int rc = posix_spawnattr_setflags(&setup.attributes, flags);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
  // The child carries these actions out in the order they are added, so the standard streams must
  // be in place before everything from descriptor 3 up is closed, the pipe ends included.
  posix_spawn_file_actions_t* actions = &setup.actions;
  auto to_null = [&](int target, int open_flags) {
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null", open_flags, 0);
  };
  if (rc == 0) {
    if (pipe_in)
      rc = posix_spawn_file_actions_adddup2(actions, in_read.get(), 0);
    else if (command.stdin_mode == ChildCommand::Stdin::null)
      rc = to_null(0, O_RDONLY);
  }
  if (rc == 0) {
    if (pipe_out)
      rc = posix_spawn_file_actions_adddup2(actions, out_write.get(), 1);
    else if (command.stdout_mode != ChildCommand::Output::inherit)
      rc = to_null(1, O_WRONLY);
  }
  // This has to follow the stdout step: copying 1 to 2 picks up wherever stdout points by then, be
  // it pipe, null device or our own stream.
  if (rc == 0) {
    if (pipe_err)
      rc = posix_spawn_file_actions_adddup2(actions, err_write.get(), 2);
    else if (command.stderr_mode == ChildCommand::Output::to_stdout)
      rc = posix_spawn_file_actions_adddup2(actions, 1, 2);
    else if (command.stderr_mode != ChildCommand::Output::inherit)
      rc = to_null(2, O_WRONLY);
  }
  // Nothing of ours past the three standard streams reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions, 3);
  // The folder changes in the child only. It happens before the exec, so a program given as ./tool
  // is looked for in that folder.
  if (rc == 0 && command.cwd && !command.cwd->empty())
    rc = posix_spawn_file_actions_addchdir_np(actions, command.cwd->c_str());
  if (rc != 0) return std::unexpected(errno_text(rc));

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(errno_text(rc));
  // posix_spawn has no nice value; the child gets it as soon as it exists, before it has
  // done any real work.
  if (command.lower_priority) {
    // getpriority may return -1 as a real nice value, so only errno tells an error apart. A nice
    // value of 0 becomes 10, and 15 becomes 19, the upper limit. A failure here leaves the child
    // running at its normal priority.
    errno = 0;
    int ours = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), std::min(ours + 10, 19));
  }
  // The child has its own copies now. Keeping ours would hold the output pipes open after it
  // exits, and the readers would never reach the end.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  RunningChild child;
  child.pid = pid;
  child.in = std::move(in_write);
  child.out = std::move(out_read);
  child.err = std::move(err_read);
  return child;
}

// One pipe read to its end on a thread of its own. The state outlives the call when a
// grandchild keeps the pipe open past the caller's wait.
struct ReaderState {
  std::mutex mutex;
  std::condition_variable done_signal;
  std::string out, err;  // guarded by mutex
  // Counts ended streams; 2 means that both stdout and stderr are complete.
  int finished = 0;      // guarded by mutex
};

void start_reader(std::shared_ptr<ReaderState> state, UniqueFd fd, bool is_out) {
  // The thread is detached and shares ownership of the state, so the caller can return while a
  // read is still blocked.
  std::thread([state, fd = std::move(fd), is_out]() mutable {
    char buffer[8192];
    while (fd) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // The lock covers only the append, never the blocking read, so the caller can copy partial
      // output while this thread waits for more.
      std::lock_guard lock(state->mutex);
      (is_out ? state->out : state->err).append(buffer, static_cast<size_t>(n));
    }
    std::lock_guard lock(state->mutex);
    ++state->finished;
    state->done_signal.notify_all();
  }).detach();
}

void sleep_for(std::chrono::nanoseconds duration) {
  // std::this_thread::sleep_for resumes after a signal for the rest of the time.
  if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
}

enum class Poll { running, ended, failed };

// Reaps the child if it has ended, without blocking. The status is meaningful only with ended;
// failed means waitpid can't answer, for instance because the pid is no longer a child of ours to
// wait for.
Poll poll_child(pid_t pid, int& status) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return Poll::ended;
    if (r == 0) return Poll::running;
    if (errno != EINTR) return Poll::failed;
  }
}

// How the wait went. The status counts only when observed is set; it stays unset after a timeout
// or a failed wait.
struct Watched {
  int status = -1;
  bool observed = false;
  bool timed_out = false;
};

// Writes the child's input on a thread of its own and closes the pipe; a child that
// stops reading only ends the writing (SIGPIPE is held back on that thread).
void start_writer(UniqueFd fd, std::string bytes) {
  if (!fd) return;
  std::thread([fd = std::move(fd), bytes = std::move(bytes)]() mutable {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask belongs to this thread alone. Unblocked, a SIGPIPE from the write would by default
    // end the whole process.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    size_t done = 0;
    bool broken = false;
    while (done < bytes.size()) {
      // A pipe may take only part of the bytes, so the loop goes on from where the last write
      // stopped.
      ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken = errno == EPIPE;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // Closing the pipe is what tells the child that its input has ended.
    fd.reset();
    if (broken) {
      // Take the pending signal so that it is not delivered once unblocked.
      timespec none{};
      ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
  }).detach();
}

// An error comes back only when the start fails, or when the wait without a limit does. A timeout,
// a bad exit code or a lost child is reported through the outcome instead.
[[nodiscard]] std::expected<WaitOutcome, std::string> run_child(const ChildCommand& command,
                                                                std::optional<std::chrono::nanoseconds> limit,
                                                                bool report,
                                                                std::optional<std::string> input = std::nullopt) {
  // A pipe only when there are bytes to give; the waiting runs never hand one out.
  ChildCommand captured = command;
  if (input)
    captured.stdin_mode = ChildCommand::Stdin::pipe;
  else if (captured.stdin_mode == ChildCommand::Stdin::pipe)
    captured.stdin_mode = ChildCommand::Stdin::null;
  auto started = start_child(captured);
  if (!started) return std::unexpected(started.error());
  pid_t pid = started->pid;
  if (input) start_writer(std::move(started->in), std::move(*input));

  auto state = std::make_shared<ReaderState>();
  // A stream sent to the null device counts as read to its end.
  for (bool is_out : {true, false}) {
    UniqueFd& fd = is_out ? started->out : started->err;
    if (fd) {
      start_reader(state, std::move(fd), is_out);
    } else {
      // The stdout reader may already be running when stderr gets here, so this count needs the
      // lock as well.
      std::lock_guard lock(state->mutex);
      ++state->finished;
    }
  }

  Watched watched;
  Clock::time_point reader_deadline;
  if (!limit) {
    // No limit: read both pipes to their end, then reap.
    {
      std::unique_lock lock(state->mutex);
      // This also waits for any grandchild that still holds a pipe open, with no bound on the
      // time.
      state->done_signal.wait(lock, [&] { return state->finished == 2; });
    }
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) {
      return std::unexpected(errno_text(errno));
    }
    watched.status = status;
    watched.observed = true;
    // Both readers have finished by now, so the final wait returns at once.
    reader_deadline = Clock::now();
  } else {
    auto start = Clock::now();
    // The pause doubles from 1 ms through 2, 4 and 8 to a cap of 15, so short commands return
    // quickly and long ones cost few wakeups.
    auto interval = std::chrono::milliseconds(1);
    for (;;) {
      int status = 0;
      Poll p = poll_child(pid, status);
      if (p == Poll::ended) {
        watched.status = status;
        watched.observed = true;
        // The child is gone, but a descendant may still hold its pipes; the readers get two more
        // seconds before the output is taken as it stands.
        reader_deadline = Clock::now() + std::chrono::seconds(2);
        break;
      }
      if (p == Poll::failed) {
        // Observed stays false, so the outcome has no exit code and no success.
        reader_deadline = Clock::now() + std::chrono::seconds(2);
        break;
      }
      // The limit is tested only after a poll found the child running, so one that has just ended
      // isn't counted as hung.
      if (Clock::now() - start > *limit) {
        // The listing comes before the first signal, while the group's members can still be seen.
        if (report) report_hung_process_group(pid, command_line_text(command), Clock::now() - start);
        bool ended = false;
        if (pid > 0) {
          ::kill(-pid, SIGTERM);
          // After SIGTERM the group has 200 ms to end, checked every 10 ms. If the child is reaped
          // in that time, no SIGKILL follows.
          auto grace_end = Clock::now() + std::chrono::milliseconds(200);
          while (Clock::now() < grace_end) {
            if (poll_child(pid, status) == Poll::ended) {
              ended = true;
              break;
            }
            sleep_for(std::chrono::milliseconds(10));
          }
          if (!ended) ::kill(-pid, SIGKILL);
        }
        if (!ended) {
          ::kill(pid, SIGKILL);
          // The blocking wait collects the killed child, which would otherwise remain as a zombie.
          pid_t r;
          do {
            r = ::waitpid(pid, &status, 0);
          } while (r < 0 && errno == EINTR);
        }
        // Set even when the child ended within the grace time, so an exit code of 0 after SIGTERM
        // still isn't a success.
        watched.timed_out = true;
        reader_deadline = Clock::now() + std::chrono::milliseconds(500);
        break;
      }
      sleep_for(interval);
      interval = std::min<std::chrono::milliseconds>(interval * 2, std::chrono::milliseconds(15));
    }
  }

  WaitOutcome outcome;
  {
    std::unique_lock lock(state->mutex);
    state->done_signal.wait_until(lock, reader_deadline, [&] { return state->finished == 2; });
    // Copied, not moved, because a reader that missed the deadline may still append to the shared
    // strings later.
    outcome.stdout_bytes = state->out;
    outcome.stderr_bytes = state->err;
  }
  bool normal = watched.observed && !watched.timed_out;
  // A child ended by a signal gets no code. Exit code 3 gives code 3 without success, and only a
  // status of 0 is a success.
  if (normal && WIFEXITED(watched.status)) outcome.code = WEXITSTATUS(watched.status);
  outcome.success = normal && watched.status == 0;
  outcome.timed_out = watched.timed_out;
  return outcome;
}

}  // namespace

[[nodiscard]] std::expected<RunningChild, std::string> start_child(const ChildCommand& command) {
  auto child = spawn_child(command);
  // Registration follows a successful spawn, because there is no pid to register before it.
  if (child) child->owned = register_pid(child->pid);
  return child;
}

std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is returned unchecked; if it doesn't exist, the spawn reports that.
  if (program.find('/') != std::string_view::npos) return std::string(program);
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view folder = search_path.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries are skipped because they would depend on the current folder:
    // "/usr/bin::bin" searches /usr/bin alone.
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = fmt::format("{}/{}", folder, program);
    struct stat info {};
    // Folders can pass the execute check too, so the candidate must also be a regular file.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<WaitOutcome, std::string> wait_with_timeout(const ChildCommand& command,
                                                                        std::chrono::nanoseconds limit, bool report) {
  return run_child(command, limit, report);
}

[[nodiscard]] std::expected<WaitOutcome, std::string> wait_with_input(const ChildCommand& command, std::string input,
                                                                      std::chrono::nanoseconds limit, bool report) {
  // An empty input still makes a pipe, which is closed at once, so the child reads end of file.
  return run_child(command, limit, report, std::move(input));
}

[[nodiscard]] std::expected<WaitOutcome, std::string> run_to_end(const ChildCommand& command) {
  return run_child(command, std::nullopt, false);
}

// The words are joined without quoting, so the text is for logs and can't be split back into
// arguments.
std::string command_line_text(const ChildCommand& command) {
  std::string text = command.program;
  for (const auto& arg : command.args) {
    text += ' ';
    text += arg;
  }
  if (text.size() > 300) {
    // Cut on a character boundary so the log stays valid UTF-8.
    size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // If a two-byte character starts at byte 299, byte 300 is its second half, so the cut moves
    // back to 299 and drops it whole.
    text.resize(cut);
  }
  return text;
}

void report_hung_process_group(pid_t pid, const std::string& command_text, std::chrono::nanoseconds since_start) {
  std::vector<std::string> members;
  auto listed = list_processes(",stat=,etime=,command=", std::chrono::seconds(5)).rows;
  // A failed listing counts as no rows, so the headline is still logged, with 0 processes.
  for (const auto& row : listed.value_or(std::vector<ListedProcess>{})) {
    // The hung child leads its group, so its pid serves as the group id to match.
    if (row.group != pid) continue;
    // stat, elapsed time, then the command line
    std::string_view rest = row.field;
    std::string_view stat = system::next_word(rest);
    std::string_view elapsed = system::next_word(rest);
    if (elapsed.empty()) continue;
    members.push_back(fmt::format("  pid {} ppid {} stat {} elapsed {}: {}", row.pid, row.parent, stat, elapsed,
                                  system::trim_ascii_space(rest)));
  }
  double seconds = std::chrono::duration<double>(since_start).count();
  std::vector<std::string> lines;
  lines.push_back(fmt::format("hung after {:.1f}s, before ending process group {}: {} process(es) of {}", seconds, pid,
                              members.size(), command_text));
  lines.insert(lines.end(), members.begin(), members.end());
  system::log_lines("git", lines);
}

std::expected<void, std::string> start_reaper_thread(const char* name, RunningChild child,
                                                     std::optional<std::chrono::seconds> limit) {
  // The thread's copyable closure shares the move-only child. The child's pipe ends stay open
  // until the thread is done with it.
  auto held = std::make_shared<RunningChild>(std::move(child));
  return system::spawn_detached(name, 0, [held, limit] {
    // The deadline is consulted only when waitpid returns 0, which takes WNOHANG and therefore a
    // limit. Without a limit the wait simply blocks, and the zero used here has no effect.
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::seconds(0));
    for (;;) {
      pid_t reaped = ::waitpid(held->pid, nullptr, limit ? WNOHANG : 0);
      // Any error except an interruption ends the thread, since there is nothing left to wait for.
      if (reaped == held->pid || (reaped < 0 && errno != EINTR)) return;
      if (reaped == 0 && std::chrono::steady_clock::now() >= deadline) {
        ::kill(-held->pid, SIGKILL);
        // The kill only requests the end; this wait reaps the child, repeating when interrupted.
        while (::waitpid(held->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return;
      }
      if (reaped == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
}

}  // namespace bm::reliability
