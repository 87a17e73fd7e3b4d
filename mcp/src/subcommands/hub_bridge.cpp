/*
 * Carries an agent session's input lines to a shared hub daemon. hub_bridge connects, starting the
 * daemon if needed, or else replaces this process with the hub's own command. Once connected, a
 * detached thread runs hub_bridge_output for the daemon's answers while this thread reads input
 * and forwards it through bridge_forward_line. The two meet in BridgeState: lines arriving while
 * disconnected wait in its queue, and the saved initialize lets the output side reopen the
 * session.
 */
#include "subcommands/hub_bridge.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/hub_config.h"
#include "reliability/process.h"
#include "system/json.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The fallback's log text spells this wait out as 10 s, so the two must change together.
constexpr auto kDaemonWait = std::chrono::seconds(10);
constexpr auto kConnectEvery = std::chrono::milliseconds(100);
constexpr std::size_t kLongLine = 4096;

void log(std::string_view message) { system::log_line("hub-bridge", message); }

std::string joined(std::span<const std::string> words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// The pointers lead into the given strings, so the words must outlive the result and stay
// unchanged. execvp needs the closing null.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// The daemon outlives this session and is shared by others: it gets a session of
// its own and the null device, and a thread reaps it should it end while we run.
[[nodiscard]] std::expected<void, std::string> start_daemon(std::vector<std::string> command) {
  if (command.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));
  reliability::ChildCommand daemon;
  daemon.program = command.front();
  daemon.args.assign(command.begin() + 1, command.end());
  daemon.stdout_mode = daemon.stderr_mode = reliability::ChildCommand::Output::null;
  daemon.new_session = true;
  auto started = reliability::start_child(daemon);
  if (!started) return std::unexpected(started.error());
  // The thread gets the pid by value because it can outlive this function. Without a waitpid, a
  // daemon that ended would stay a zombie while the bridge runs.
  pid_t pid = started->pid;
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

int connect_after_start(const fs::path& socket, std::span<const std::string> hub_command) {
  std::vector<std::string> daemon(hub_command.begin(), hub_command.end());
  // Turns the session command into the daemon one: "hub serve" becomes "hub daemon start".
  if (!daemon.empty() && daemon.back() == "serve") daemon.pop_back();
  daemon.push_back("daemon");
  daemon.push_back("start");
  log(fmt::format("no hub daemon at {}: starting one with {}", socket.string(), joined(daemon)));
  auto started = start_daemon(daemon);
  if (!started) {
    log(fmt::format("could not start the hub daemon: {}", started.error()));
    return -1;
  }
  auto deadline = Clock::now() + kDaemonWait;
  while (Clock::now() < deadline) {
    // Sleeping before each try gives the new daemon time to create its socket; a refused
    // connection just means another round until the deadline.
    std::this_thread::sleep_for(kConnectEvery);
    if (int fd = connect_unix_socket(socket); fd >= 0) return fd;
  }
  return -1;
}

// Without a daemon the hub serves this session itself, on our own standard streams.
int run_hubs_own_bridge(std::span<const std::string> hub_command) {
  log(fmt::format("no hub daemon answered in 10 s: running the hub's own bridge ({})", joined(hub_command)));
  std::vector<std::string> words(hub_command.begin(), hub_command.end());
  auto argv = argv_of(words);
  ::execvp(argv[0], argv.data());
  // Reached only when execvp failed, since on success it replaces this process and does not
  // return.
  log(fmt::format("could not run the hub's own bridge: {}", std::strerror(errno)));
  return 1;
}

bool is_initialize(std::string_view line) {
  // A cheap text search spares most lines the JSON parse. The parse is still needed because the
  // word may stand elsewhere in a message, such as inside its parameters.
  if (line.find("\"initialize\"") == std::string_view::npos) return false;
  // With exceptions off, bad JSON gives a discarded value, which the object test turns away.
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return false;
  auto method = message.find("method");
  return method != message.end() && method->is_string() && method->get_ref<const std::string&>() == "initialize";
}

// Reads standard input a line at a time; none at the end, on an error or on a
// line that is not UTF-8.
class LineReader {
 public:
  explicit LineReader(int fd) : m_fd(fd) {}
  std::optional<std::string> next() {
    while (true) {
      // The search resumes at m_scanned, so a long line arriving in many chunks is not searched
      // from its start after every read.
      if (auto end = m_buffer.find('\n', m_scanned); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        // What follows the removed line is unsearched and may already hold further whole lines, so
        // scanning restarts at 0.
        m_scanned = 0;
        if (line.ends_with('\r')) line.pop_back();
        if (!system::is_valid_utf8(line)) return std::nullopt;
        return line;
      }
      m_scanned = m_buffer.size();
      char chunk[65536];
      ssize_t n = ::read(m_fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int m_fd;
  std::string m_buffer;
  std::size_t m_scanned = 0;
};

}  // namespace

// An unreadable file, bad JSON, or a missing, blank or non-text path all fall through to the
// default at the end.
fs::path hub_socket_path(const fs::path& hub_home) {
  std::ifstream in(hub_home / "config.json", std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    Json config = Json::parse(text.str(), nullptr, false);
    if (config.is_object()) {
      auto daemon = config.find("daemon");
      if (daemon != config.end() && daemon->is_object()) {
        auto path = daemon->find("socketPath");
        if (path != daemon->end() && path->is_string() && !system::trim(path->get_ref<const std::string&>()).empty())
          return path->get<std::string>();
      }
    }
  }
  return hub_home / "daemon.sock";
}

void bridge_forward_line(BridgeState& state, std::string_view line) {
  // Held for the whole call, so the output side cannot replay the queue and install a new socket
  // between the connection test and the queueing below; a line queued after that replay would be
  // left waiting.
  std::lock_guard socket_lock(state.socket_lock);
  if (state.socket >= 0) {
    if (send_bridge_line(state.socket, line)) return;
    ::close(state.socket);
    // The line whose send failed is not lost: it goes on to the queue below.
    state.socket = -1;
  }
  std::lock_guard queue_lock(state.queue_lock);
  // A line above the whole byte cap could not fit even in an empty queue, so it is refused before
  // the loop below throws out everything else for it.
  if (line.size() > kBridgeQueueBytes) {
    log(fmt::format("dropping oversized message ({} bytes > {} bytes cap) while disconnected", line.size(),
                    kBridgeQueueBytes));
    return;
  }
  std::size_t dropped = 0;
  // Drops from the front until both caps leave room. With 4194000 bytes queued, a 1000-byte line
  // would make 4195000, over 4194304, so the oldest lines go until it fits.
  while (!state.queue.empty() &&
         (state.queue.size() >= kBridgeQueueLines || state.queued_bytes + line.size() > kBridgeQueueBytes)) {
    state.queued_bytes -= state.queue.front().size();
    state.queue.pop_front();
    ++dropped;
  }
  if (dropped > 0) {
    log(fmt::format("disconnect queue hit cap ({} entries / {} bytes): dropped {} oldest message(s)", kBridgeQueueLines,
                    kBridgeQueueBytes, dropped));
  }
  state.queue.emplace_back(line);
  // queued_bytes counts the text without line feeds and must move with every push and pop, or the
  // byte cap drifts.
  state.queued_bytes += line.size();
}

int hub_bridge(std::span<const std::string> args, int in_fd, std::ostream& out, std::ostream& err) {
  while (!args.empty() && args.front() == "--") args = args.subspan(1);
  if (args.empty()) {
    err << "usage: brindlemor-zor hub-bridge -- <hub command> [args...] serve\n" << std::flush;
    return 2;
  }
  const fs::path socket = hub_socket_path(agent::velmora_mcp_home());
  int fd = connect_unix_socket(socket);
  if (fd < 0) fd = connect_after_start(socket, args);
  if (fd < 0) return run_hubs_own_bridge(args);

  log(fmt::format("session bridge connected to the hub daemon at {}", socket.string()));
  system::release_memory_now();
  auto state = std::make_shared<BridgeState>();
  // Each side owns a descriptor of the same connection, so either can close its own without
  // pulling the number from under the other.
  state->socket = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // The thread is detached, so it holds its own share of the state, which may have to outlast this
  // function.
  std::thread(hub_bridge_output, socket, state, fd, std::ref(out)).detach();

  LineReader reader(in_fd);
  while (auto line = reader.next()) {
    std::string_view trimmed = system::trim(*line);
    if (!trimmed.empty()) {
      if (is_initialize(trimmed)) {
        // Saved before forwarding, so it is at hand if the connection drops; a later initialize
        // replaces the earlier one.
        std::lock_guard lock(state->initialize_lock);
        state->saved_initialize = std::string(trimmed);
      }
      bridge_forward_line(*state, trimmed);
    }
    if (line->size() > kLongLine) system::release_memory_now();
  }

  // Set before the lock is taken: an output side about to adopt a connection then either sees the
  // flag under that lock or has already stored its socket, which is shut down below.
  state->closed = true;
  std::lock_guard lock(state->socket_lock);
  // Closing this descriptor alone would not end the other thread's read on its duplicate; the
  // shutdown acts on the connection itself and wakes it.
  if (state->socket >= 0) {
    ::shutdown(state->socket, SHUT_RDWR);
    ::close(state->socket);
    state->socket = -1;
  }
  return 0;
}

int hub_bridge_command(const Invocation& call) { return hub_bridge(call.args, call.io.in_fd, call.io.out, call.io.err); }

}  // namespace bm::mcp
