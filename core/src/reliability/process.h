#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reliability/process_owner.h"
#include "system/unique_fd.h"

namespace bm::reliability {

// A child process described but not started: program, arguments (argv[1..]), working
// folder and environment changes. Every child leads a process group of its own.
struct ChildCommand {
  enum class Stdin { null, inherit, pipe };
  // to_stdout (standard error only): the same pipe or file as standard output, so the
  // two streams come interleaved as written; inherit: ours.
  enum class Output { pipe, null, to_stdout, inherit };

  std::string program;  // an absolute path, or a bare name looked up in the child's PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_remove;
  Stdin stdin_mode = Stdin::null;
  // Where standard output and error go; a piped stream is what the waiting runs below
  // capture.
  Output stdout_mode = Output::pipe;
  Output stderr_mode = Output::pipe;
  bool lower_priority = false;  // nice 10, for work that must yield to the user's
  // The environment to start from (NAME=value entries); ours when absent.
  std::optional<std::vector<std::string>> base_env = std::nullopt;
  std::optional<std::string> arg0 = std::nullopt;  // argv[0] as the child sees it; the program when absent
  // A session of its own (setsid) in place of a process group in ours: for a daemon
  // that outlives us and must not get our terminal's hangup. It still leads its group.
  bool new_session = false;
};

// A started child: the leader of its own process group, registered with the starting
// thread's process owner for as long as this lives. The caller reaps it.
struct RunningChild {
  pid_t pid = -1;
  system::UniqueFd in;   // with Stdin::pipe
  system::UniqueFd out;  // with Output::pipe
  system::UniqueFd err;  // with Output::pipe
  OwnedPid owned;
};

// The one place that starts children (posix_spawn): starts the command in a new process
// group and registers it with the thread's process owner (a cut owner ends it at once).
// A missing program, a folder that cannot be entered or an exec failure reads as a failed
// start; the error is the system's text.
[[nodiscard]] std::expected<RunningChild, std::string> start_child(const ChildCommand& command);

// Waits for a started child on a detached thread of its own (named), so it never lingers
// as a zombie; with a limit, the child's process group is killed once it passes. The
// error is the system's text when the thread cannot be started.
[[nodiscard]] std::expected<void, std::string> start_reaper_thread(
    const char* name, RunningChild child, std::optional<std::chrono::seconds> limit = std::nullopt);

// What a bounded child left behind.
struct WaitOutcome {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> code;  // only when the child exited by itself within the limit
  bool success = false;     // wait status 0, observed normally, limit not passed
  bool timed_out = false;   // the limit passed and the process group was ended
};

// Starts the command as the leader of a new process group and waits for it. When the
// limit passes the whole group gets SIGTERM and, 200 ms later, SIGKILL; with report the
// group's members are logged first. Both pipes are drained on helper threads; a
// grandchild holding a pipe open delays the return by 2 s (500 ms after a kill) at most.
// The error is the system's text when the child cannot be started.
[[nodiscard]] std::expected<WaitOutcome, std::string> wait_with_timeout(const ChildCommand& command,
                                                                        std::chrono::nanoseconds limit, bool report);

// The same with standard input a pipe that gets the bytes and is then closed (in place
// of stdin_mode); a child that stops reading only ends the writing.
[[nodiscard]] std::expected<WaitOutcome, std::string> wait_with_input(const ChildCommand& command, std::string input,
                                                                      std::chrono::nanoseconds limit, bool report);

// Starts the command and waits without a limit; same outcome form (timed_out never set).
[[nodiscard]] std::expected<WaitOutcome, std::string> run_to_end(const ChildCommand& command);

// Where a bare program name is found in a search path ("a:b:c"). Only absolute folders
// are searched: an empty or relative entry names the current folder, which for a child
// that changes folder is its own (a project's "./git" would run in place of git). A name
// with a slash is taken as it is; none when no absolute folder holds an executable file.
std::optional<std::string> find_program(std::string_view program, std::string_view search_path);

// The program and its arguments joined by blanks, cut to 300 characters.
std::string command_line_text(const ChildCommand& command);

// Logs every member of the process group led by pid (from "ps"), without signalling.
void report_hung_process_group(pid_t pid, const std::string& command_text, std::chrono::nanoseconds since_start);

}  // namespace bm::reliability
