/*
 * Copies the daemon's lines to the agent and keeps the session alive across daemon restarts.
 * hub_bridge_output reads until the connection ends, marks the shared state disconnected, then
 * retries with growing pauses. adopt_connection replays the saved initialize and the queued lines
 * before it publishes a socket to the input side. The answer to that replayed initialize is
 * recognised by its special id and withheld from the agent.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <thread>

#include "subcommands/hub_bridge.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kReinitId = "__bridge_reinit__";
constexpr auto kFirstPause = std::chrono::milliseconds(150);
constexpr auto kLongestPause = std::chrono::milliseconds(5000);

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a plain send would raise SIGPIPE,
    // which by default ends the process. A send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The daemon's answer to the replayed initialize belongs to no request of the agent.
bool is_reinit_answer(std::string_view line) {
  if (line.find(kReinitId) == std::string_view::npos) return false;
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return false;
  auto id = message.find("id");
  return id != message.end() && id->is_string() && id->get_ref<const std::string&>() == kReinitId;
}

void write_lines(std::string& pending, std::ostream& out) {
  // Writes the whole lines and keeps the unfinished tail for the next read: "a\nb" writes "a" and
  // leaves "b".
  std::size_t start = 0;
  for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
    std::string_view line(pending.data() + start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (system::trim(line).empty() || is_reinit_answer(line)) continue;
    // Flushed line by line, so an answer does not sit in the stream's buffer while the agent waits
    // for it.
    out << line << '\n' << std::flush;
  }
  pending.erase(0, start);
}

std::string reinit_line(const std::string& initialize) {
  Json message = Json::parse(initialize, nullptr, false);
  if (!message.is_object()) return initialize;
  // Only the id changes, so the daemon sees the agent's original parameters while is_reinit_answer
  // can tell the reply apart.
  message["id"] = kReinitId;
  return system::json_text(message);
}

// Replays the session onto a new connection: its initialize, then what queued up.
// Holds the socket lock, as the input side does while it queues.
bool adopt_connection(BridgeState& state, int fd) {
  std::lock_guard socket_lock(state.socket_lock);
  // Tested under the lock the closing side takes after setting the flag, so no socket is stored
  // once that side has finished its cleanup.
  if (state.closed) return false;
  {
    std::lock_guard lock(state.initialize_lock);
    // The initialize goes ahead of the queue because the new connection knows nothing of the
    // session yet.
    if (state.saved_initialize && !send_bridge_line(fd, reinit_line(*state.saved_initialize))) return false;
  }
  {
    std::lock_guard lock(state.queue_lock);
    while (!state.queue.empty()) {
      // A line leaves the queue only after it was sent, so a failure here keeps it and the rest,
      // in order, for the next connection.
      if (!send_bridge_line(fd, state.queue.front())) return false;
      state.queued_bytes -= state.queue.front().size();
      state.queue.pop_front();
    }
  }
  // The input side gets its descriptor only after the full replay. New lines wait on the socket
  // lock meanwhile and so follow the queued ones.
  int writer = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (writer < 0) return false;
  state.socket = writer;
  return true;
}

void mark_disconnected(BridgeState& state) {
  std::lock_guard lock(state.socket_lock);
  // The input side may already have closed the socket after a failed send; the test avoids closing
  // it twice.
  if (state.socket >= 0) ::close(state.socket);
  state.socket = -1;
}

// Sleeps in short slices so an ended session stops waiting at once.
void pause_unless_closed(const BridgeState& state, std::chrono::milliseconds pause) {
  // The flag is looked at about every 20 ms, so even the longest pause ends promptly.
  auto until = Clock::now() + pause;
  while (!state.closed && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// The text and its line feed are separate sends, so callers sharing a connection must hold
// socket_lock to keep other lines from slipping between them.
bool send_bridge_line(int fd, std::string_view line) { return send_all(fd, line) && send_all(fd, "\n"); }

void hub_bridge_output(std::filesystem::path socket_path, std::shared_ptr<BridgeState> state, int socket,
                       std::ostream& out) {
  std::string pending;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(socket, buffer, sizeof buffer);
    if (n > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      write_lines(pending, out);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ::close(socket);
    // Half a line from the lost connection would otherwise be glued to the first line of the next
    // one.
    pending.clear();
    mark_disconnected(*state);
    if (state->closed) return;
    system::log_line("hub-bridge", "the hub daemon closed the connection: reconnecting");

    const auto lost = Clock::now();
    // Starts afresh after each loss and doubles per failed try: 150, 300, 600, 1200, 2400, 4800,
    // then 5000 ms.
    auto pause = kFirstPause;
    while (true) {
      if (state->closed) return;
      int fd = connect_unix_socket(socket_path);
      if (fd >= 0) {
        if (adopt_connection(*state, fd)) {
          // The outer loop now reads from the new connection and owns this descriptor; the input
          // side has its duplicate.
          socket = fd;
          system::release_memory_now();
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost).count();
          system::log_line("hub-bridge", fmt::format("reconnected to the hub daemon after {} ms", ms));
          break;
        }
        ::close(fd);
        if (state->closed) return;
      }
      pause_unless_closed(*state, pause);
      pause = std::min(pause * 2, kLongestPause);
    }
  }
}

int connect_unix_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path filling sun_path would leave no room for the terminating zero, which comes from the
  // zeroed address since copy adds none.
  if (text.empty() || text.size() >= sizeof address.sun_path) return -1;
  text.copy(address.sun_path, text.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace bm::mcp
