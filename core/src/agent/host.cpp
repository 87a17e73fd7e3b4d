// The host daemon's start and its event loop.
#include "agent/host.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>

#include "agent/host_socket.h"
#include "agent/host_state.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Limits the screen kept in memory, not the terminal: with 1500 columns asked for, the program
// sees 1500 and the screen holds 1000.
constexpr uint16_t kScreenCap = 1000;
constexpr auto kSocketCheckEvery = 1s;
constexpr auto kIdleAfter = 1s;
constexpr auto kBusyTrimEvery = 30s;
// How long the host stays after the program's end for a viewer to fetch the exit code.
std::chrono::milliseconds g_exit_code_patience = 300s;

// The handler does nothing but set this flag, since logging or ending processes is not allowed
// inside a signal handler. The loop reads it at the top of each pass, so a signal landing just
// before poll is noticed when that poll times out.
volatile std::sig_atomic_t g_terminate = 0;

void on_termination(int) { g_terminate = 1; }

struct SavedSignals {
  struct sigaction term {};
  struct sigaction interrupt {};
};

// Clears the flag first, so that a signal from an earlier run in this process cannot end the new
// one at once.
SavedSignals install_termination_handler() {
  g_terminate = 0;
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the signal must interrupt poll
  SavedSignals saved;
  ::sigaction(SIGTERM, &action, &saved.term);
  ::sigaction(SIGINT, &action, &saved.interrupt);
  return saved;
}

void restore_signals(const SavedSignals& saved) {
  ::sigaction(SIGTERM, &saved.term, nullptr);
  ::sigaction(SIGINT, &saved.interrupt, nullptr);
}

uint16_t at_least_two(uint16_t value) { return value < 2 ? 2 : value; }

// Runs in the program's process, after forkpty; never returns. The program was looked
// up before the fork: a relative PATH entry would otherwise name the session's folder.
[[noreturn]] void exec_program(const HostArgs& args, const std::optional<std::string>& program,
                               std::vector<char*>& argv) {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  (void)::chdir(args.cwd.c_str());
  ::setenv("TERM", "xterm-256color", 1);
  // execv returns only on failure. The message then goes to the program's own terminal, where a
  // viewer can see it, and the exit code is 127, as shells use for a command not found.
  if (program) ::execv(program->c_str(), argv.data());
  static constexpr char kNotStarted[] = "brindlemor: the program could not be started\r\n";
  (void)::write(STDOUT_FILENO, kNotStarted, sizeof kNotStarted - 1);
  ::_exit(127);
}

// A single thread serves the listener, the program's terminal and at most one viewer, one poll per
// pass. It is either busy, with short polls, or calm, with long ones and spare memory released. It
// owns the listening socket but only borrows the state, which run_host still uses afterwards.
class HostLoop {
 public:
  HostLoop(HostState& state, system::UniqueFd listener, std::string socket)
      : m_state(state), m_listener(std::move(listener)), m_socket(std::move(socket)) {
    // The loop starts out busy, so the first quiet poll more than a second after the start also
    // releases what starting up used.
    auto now = HostClock::now();
    m_last_socket_check = now;
    m_busy_since = now;
    m_last_trim = now;
  }

  void run() {
    for (;;) {
      if (g_terminate) {
        host_log(m_state, "termination signal received: ending child process group and exiting host");
        end_program_group(m_state);
        return;
      }
      auto now = HostClock::now();
      if (now - m_last_socket_check > kSocketCheckEvery) {
        m_last_socket_check = now;
        struct stat info {};
        // Removing the socket file is thus a way to end the host from outside; without it no new
        // viewer could connect either.
        if (::stat(m_socket.c_str(), &info) != 0) {
          host_log(m_state, "socket removed: the program is ended and the host goes");
          end_program_group(m_state);
          return;
        }
      }
      if (m_state.ended && m_ended_at) {
        // A viewer that has the exit code may stay connected, but only until the patience runs
        // out: after 300 s the host goes even with a viewer attached.
        bool delivered_and_gone = m_state.exit_delivered && !m_state.viewer;
        if (delivered_and_gone || now - *m_ended_at > g_exit_code_patience) {
          host_log(m_state, fmt::format("host ends: {}", m_state.exit_delivered ? "a viewer got the exit code"
                                                                                : "no viewer came for the exit code"));
          return;
        }
      }
      if (!wait_and_serve()) return;
    }
  }

 private:
  // One poll and what it reported; false when the host must end.
  bool wait_and_serve() {
    // The listener always has slot 0. The other two slots shift with what is watched, so their
    // indexes are kept, and -1 means not watched in this pass.
    pollfd watch[3];
    nfds_t count = 0;
    watch[count++] = {m_listener.get(), POLLIN, 0};
    int master_at = -1, viewer_at = -1;
    if (m_state.master) {
      master_at = static_cast<int>(count);
      // POLLOUT is asked for only while input waits; a terminal with room is always writable, and
      // poll would return at once again and again.
      short wanted = m_state.input.empty() ? POLLIN : POLLIN | POLLOUT;
      watch[count++] = {m_state.master.get(), wanted, 0};
    }
    // While the program's terminal holds a full backlog the viewer is left unread, so
    // its keystrokes wait in the socket instead of in the host's memory.
    hold_viewer_while_backlog_full();
    // A held viewer is left out entirely, because poll reports a hangup even when no events are
    // asked for and the loop would spin.
    if (m_state.viewer && !m_state.input_held) {
      viewer_at = static_cast<int>(count);
      watch[count++] = {m_state.viewer.get(), POLLIN, 0};
    }
    bool calm = !m_state.ended && !m_busy_since;
    int rc = ::poll(watch, count, calm ? 1000 : 250);
    // EINTR counts as an ordinary pass, which brings run back to the termination flag. The revents
    // are not used then, as each test below requires rc > 0.
    if (rc < 0 && errno != EINTR) {
      host_log(m_state, fmt::format("poll failed: {}", std::strerror(errno)));
      return false;
    }
    auto now = HostClock::now();
    if (rc == 0) {
      // Measured from the start of the busy spell, not from the last event: after output at 5.0 s,
      // one quiet 250 ms poll is enough to go idle at 5.25 s.
      if (m_busy_since && now - *m_busy_since > kIdleAfter) go_idle(now);
    } else if (!m_busy_since) {
      // Output that never pauses for a whole poll timeout would never reach go_idle, so the last
      // branch here releases memory during such a spell.
      m_busy_since = now;
    } else if (now - m_last_trim > kBusyTrimEvery) {
      m_last_trim = now;
      release_memory_now();
      host_log(m_state, "busy for 30 s: freed pages given back");
    }

    constexpr short kReady = POLLIN | POLLHUP | POLLERR;
    // Remembered before the handlers run: if one of them drops or replaces the viewer, these
    // revents no longer describe the current one and it is not read.
    int polled_viewer = viewer_at >= 0 ? watch[viewer_at].fd : -1;
    if (rc > 0 && master_at >= 0 && (watch[master_at].revents & kReady)) pump_program_output(m_state, m_buffer);
    if (rc > 0 && master_at >= 0 && (watch[master_at].revents & POLLOUT)) flush_program_input(m_state);
    if (rc > 0 && viewer_at >= 0 && (watch[viewer_at].revents & kReady) && m_state.viewer.get() == polled_viewer)
      read_viewer(m_state);
    // Accepting comes last, so a new viewer that gets a reused descriptor number is not taken for
    // the one just polled.
    if (rc > 0 && (watch[0].revents & POLLIN)) accept_client(m_state, m_listener.get());

    // Without a SIGCHLD handler the end is found by asking on every pass, at the latest after one
    // poll timeout. Asking stops once the program is reaped, as its pid may then be given to
    // another process.
    if (!m_state.ended) {
      int status = 0;
      if (::waitpid(m_state.program, &status, WNOHANG) == m_state.program) {
        note_program_end(m_state, status, m_buffer);
        m_ended_at = HostClock::now();
      }
    }
    // Cleared before the kill, so it is sent once. forkpty made the program a group leader, so the
    // negative pid reaches its children in that group too.
    if (m_state.end_deadline && HostClock::now() >= *m_state.end_deadline) {
      m_state.end_deadline.reset();
      if (!m_state.ended) {
        host_log(m_state, "program still running after the end was asked: killed");
        ::kill(-m_state.program, SIGKILL);
      }
    }
    return true;
  }

  void hold_viewer_while_backlog_full() {
    bool full = m_state.input.full();
    // Logs only on the change from free to full, not on every pass while the backlog stays full.
    if (full && !m_state.input_held)
      host_log(m_state, fmt::format("the program takes no input: {} bytes wait, the viewer is read again once it does",
                                    m_state.input.size()));
    m_state.input_held = full;
  }

  void go_idle(HostClock::time_point now) {
    m_last_trim = now;
    m_state.screen.compact();
    m_buffer.release();
    // Swapping with a fresh string gives up the capacity, which clear() may keep.
    if (m_state.pending.empty()) std::string().swap(m_state.pending);
    release_memory_now();
    m_busy_since.reset();
  }

  HostState& m_state;
  system::UniqueFd m_listener;
  std::string m_socket;
  OutputBuffer m_buffer;
  HostClock::time_point m_last_socket_check;
  std::optional<HostClock::time_point> m_busy_since;
  HostClock::time_point m_last_trim;
  std::optional<HostClock::time_point> m_ended_at;
};

}  // namespace

// "/run/s/abc/sock" gives "/run/s/abc", a bare "sock" gives the current folder, and "" or "/"
// gives ".".
std::string host_session_folder(const std::string& socket) {
  fs::path path(socket);
  if (!path.has_relative_path()) return ".";  // empty, or a root alone
  fs::path parent = path.parent_path();
  if (parent.empty()) {
    std::error_code error;
    auto here = fs::current_path(error);
    return error ? std::string(".") : here.string();
  }
  return parent.string();
}

// The id is the folder's last component: "/run/s/abc/sock" gives "abc".
std::string host_session_id(const std::string& socket) {
  fs::path name = fs::path(host_session_folder(socket)).filename();
  if (name == "." || name == "..") return "";
  return system::display_path(name);
}

void set_exit_code_patience_for_testing(std::chrono::milliseconds patience) { g_exit_code_patience = patience; }

int run_host(system::UniqueFd listener, const HostArgs& args, const std::string& session_id) {
  SavedSignals saved = install_termination_handler();
  uint16_t cols = at_least_two(args.cols);
  uint16_t rows = at_least_two(args.rows);
  HostState state(std::min(cols, kScreenCap), std::min(rows, kScreenCap));
  state.session_folder = host_session_folder(args.socket);
  state.session_id = session_id;
  write_size_file(state.session_folder, cols, rows);

  // execv wants writable char pointers, so argv points into this copy; words must not change or go
  // away while argv is in use.
  std::vector<std::string> words = args.command;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const char* search_path = std::getenv("PATH");  // unset: the folders execvp would use
  std::optional<std::string> program =
      words.empty() ? std::nullopt
                    : reliability::find_program(words.front(), search_path ? search_path : "/bin:/usr/bin");

  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    host_log(state, fmt::format("forkpty failed: {}", std::strerror(errno)));
    restore_signals(saved);
    return 1;
  }
  if (pid == 0) exec_program(args, program, argv);

  state.master.reset(master);
  // A blocking read or write on the terminal would stall the viewer and the listener, which share
  // the one thread.
  set_nonblocking(master);
  state.program = pid;
  host_log(state, fmt::format("program {} started in {} at {}x{}", pid, args.cwd, cols, rows));
  state.dark_palette = dark_palette_from_env();

  HostLoop loop(state, std::move(listener), args.socket);
  loop.run();

  // The host goes; a poll failure leaves the program running without it.
  (void)::unlink(args.socket.c_str());
  (void)::unlink((fs::path(state.session_folder) / "host.pid").c_str());
  state.master.reset();
  state.viewer.reset();
  restore_signals(saved);
  return 0;
}

// Listening starts before the fork, so the starter can still report a failure and clients can
// connect as soon as this returns 0.
int start_host(const HostArgs& args, std::ostream& err) {
  std::string session_id = host_session_id(args.socket);
  // A socket file left by a host that is gone accepts no connection; it is removed below because
  // binding to an existing path fails.
  if (auto live = connect_unix(args.socket)) {
    err << "a host already serves " << args.socket << '\n' << std::flush;
    return 1;
  }
  (void)::unlink(args.socket.c_str());
  // The session folder is closed to other accounts before the socket appears in it.
  fs::path parent = fs::path(args.socket).parent_path();
  if (!parent.empty() && parent != parent.root_path()) (void)system::ensure_parent_dir(parent);
  std::string folder = host_session_folder(args.socket);

  auto listener = listen_unix(args.socket);
  if (!listener) {
    std::string text = fmt::format("could not listen on {}: {}", args.socket, listener.error());
    err << text << '\n' << std::flush;
    system::log_line("host", fmt::format("{}: {}", session_id, text));
    return 1;
  }
  // C strings end at the first zero byte, so such an argument would reach the program cut short.
  for (const auto& word : args.command) {
    if (word.find('\0') != std::string::npos) {
      err << "an argument holds a zero byte\n" << std::flush;
      return 1;
    }
  }
  if (args.cwd.find('\0') != std::string::npos) {
    err << "an argument holds a zero byte\n" << std::flush;
    return 1;
  }

  // Removed before the fork: a program that fails at once may write its exit code
  // before the parent would get to it.
  (void)::unlink((fs::path(folder) / "exit").c_str());

  pid_t daemon = ::fork();
  if (daemon < 0) {
    err << "fork failed: " << std::strerror(errno) << '\n' << std::flush;
    return 1;
  }
  if (daemon == 0) {
    ::setsid();
    // With its standard streams on /dev/null, the daemon does not keep the starter's terminal or
    // pipes open. If those were closed, null may itself be 0, 1 or 2 and must stay open.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      if (null > 2) ::close(null);
    }
    ::_exit(run_host(std::move(*listener), args, session_id));
  }
  (void)system::write_file_atomic(fs::path(folder) / "host.pid", std::to_string(daemon));
  return 0;
}

}  // namespace bm::agent
