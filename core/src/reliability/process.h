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

namespace bm::reliability {

// A child process described but not started: program, arguments (argv[1..]), working
// folder and environment changes. Output is always captured by the starter.
struct ChildCommand {
  enum class Stdin { null, inherit };

  std::string program;  // an absolute path, or a bare name looked up in the child's PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_remove;
  Stdin stdin_mode = Stdin::null;
};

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

// The children started on one thread while some tracked work runs there. Install one
// on a thread with ProcessScope::Enter; track_child adds to the innermost one.
class ProcessScope {
 public:
  class Enter {
   public:
    explicit Enter(ProcessScope& scope);
    ~Enter();
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    ProcessScope* m_previous;
  };

  std::vector<pid_t> pids() const;
  void add(pid_t pid);
  void remove(pid_t pid);

 private:
  mutable std::mutex m_mutex;
  std::set<pid_t> m_pids;  // guarded by m_mutex
};

struct ChildTicket {
  ProcessScope* scope = nullptr;
  pid_t pid = 0;
};

// Registers the child with the calling thread's process scope, if it has one.
ChildTicket track_child(pid_t pid);
// Takes the child out of the scope it was added to.
void untrack_child(const ChildTicket& ticket);

}  // namespace bm::reliability
