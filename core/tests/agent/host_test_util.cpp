/*
 * Runs a real terminal host in a temporary folder and talks to it as its clients do. HostSession
 * starts the daemon, takes its pid from a file the host leaves in the folder, and ends and reaps
 * it on destruction; its log and file checks read the disk afresh at each try. A Viewer holds one
 * connection, and its waits loop over pump, which polls and then lets receive sort the frames into
 * the public fields, so those fields change only while a wait, read_for or send_within is running.
 * A peek opens a connection of its own for each request and reads until the host closes it.
 */
#include "host_test_util.h"

#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "agent/host.h"
#include "agent/host_socket.h"
#include "agent/session_host.h"
#include "support/env.h"
#include "system/log.h"

namespace bm::agent::testing {
namespace {

using Clock = std::chrono::steady_clock;


// The check runs before the clock is looked at, so a limit of zero still gets one try. The limit
// is tested between tries alone: a check that blocks, such as a peek waiting on its socket, can
// run past it.
template <typename Check>
bool wait_until(std::chrono::milliseconds limit, Check check) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

std::string fake_agent() { return bm::testing::built_program("bm-fake-agent").string(); }
std::string zor_program() { return bm::testing::built_program("brindlemor-zor").string(); }

HostSession::HostSession(std::vector<std::string> command, uint16_t cols, uint16_t rows, std::string cwd) {
  m_folder = m_dir.path().string();
  m_socket = m_folder + "/sock";
  // The temporary folder's name serves as the session id, and log() relies on the host writing
  // that same id in its lines.
  m_id = m_dir.path().filename().string();
  std::ostringstream err;
  m_status = start_host(HostArgs{m_socket, cwd.empty() ? m_folder : cwd, cols, rows, std::move(command)}, err);
  m_errors = err.str();
  // Without a pid file m_daemon stays -1. The destructor's test for a positive pid matters then,
  // because kill(-1, ...) would signal every process the user may signal.
  if (auto pid = file("host.pid")) m_daemon = std::stoi(*pid);
}

HostSession::~HostSession() {
  if (m_daemon > 0 && !m_reaped) {
    ::kill(m_daemon, SIGTERM);
    // Gives the host 10 seconds to end by itself before it is killed. A host already reaped is not
    // signalled at all, since its pid may belong to another process by then.
    if (!wait_gone(10s)) {
      ::kill(m_daemon, SIGKILL);
      ::waitpid(m_daemon, nullptr, 0);
    }
  }
}

bool HostSession::wait_gone(std::chrono::milliseconds limit) {
  if (m_reaped) return true;
  return wait_until(limit, [&] {
    // A child can be reaped once; later waitpid calls fail. The flag keeps the result, so
    // wait_gone can be called again and the destructor knows there is nothing left to do.
    if (::waitpid(m_daemon, nullptr, WNOHANG) == m_daemon) m_reaped = true;
    return m_reaped;
  });
}

std::vector<std::string> HostSession::log() const {
  std::ifstream in(system::log_dir() / "brindlemor.log");
  std::vector<std::string> lines;
  std::string marker = " host: " + m_id + ": ";
  for (std::string line; std::getline(in, line);) {
    auto at = line.find(marker);
    if (at != std::string::npos) lines.push_back(line.substr(at + marker.size()));
  }
  return lines;
}

bool HostSession::log_has(std::string_view text) const {
  for (const auto& line : log())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

bool HostSession::wait_log(std::string_view text, std::chrono::milliseconds limit) const {
  return wait_until(limit, [&] { return log_has(text); });
}

// A missing file gives no value and an empty one gives an empty string; wait_file counts both
// kinds of existing file as present, whatever they hold.
std::optional<std::string> HostSession::file(std::string_view name) const {
  std::ifstream in(m_dir.path() / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool HostSession::wait_file(std::string_view name, std::chrono::milliseconds limit) const {
  return wait_until(limit, [&] { return file(name).has_value(); });
}

Viewer::Viewer(const std::string& socket) {
  if (auto fd = connect_unix(socket)) m_fd = std::move(*fd);
}

bool Viewer::send(FrameKind kind, std::string_view payload) { return send_raw(encode_frame(kind, payload)); }

bool Viewer::send_raw(std::string_view bytes) { return m_fd && send_all(m_fd.get(), bytes).has_value(); }

bool Viewer::resize(uint16_t cols, uint16_t rows) {
  std::string payload;
  put_be16(payload, cols);
  put_be16(payload, rows);
  return send(FrameKind::Resize, payload);
}

bool Viewer::pump(Clock::time_point deadline) {
  if (!m_fd || host_closed) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative timeout would make poll wait without end, so a passed deadline has to stop here.
  if (left <= 0) return false;
  pollfd watch{m_fd.get(), POLLIN, 0};
  if (::poll(&watch, 1, static_cast<int>(left)) <= 0) return false;
  return receive();
}

bool Viewer::receive() {
  char piece[65536];
  ssize_t got = ::recv(m_fd.get(), piece, sizeof piece, MSG_DONTWAIT);
  // Nothing to read, or an interrupted call, is not a close: the caller simply polls again. End of
  // stream and other errors, a reset among them, set host_closed.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) {
    host_closed = true;
    return false;
  }
  m_reader.append(std::string_view(piece, static_cast<std::size_t>(got)));
  while (auto frame = m_reader.next()) {
    switch (static_cast<FrameKind>(frame->kind)) {
      case FrameKind::ReplayLength:
        replay_length = get_be32(frame->payload);
        break;
      case FrameKind::Output:
        // Frames are added whole until the announced length is reached. If one ran past it, replay
        // would be longer than replay_length and wait_replay would return false, as it asks for
        // equal sizes. An announced length of 0 is complete at once.
        if (replay_length && replay.size() < *replay_length) replay += frame->payload;
        output += frame->payload;
        break;
      case FrameKind::ExitCode:
        exit_code = static_cast<int32_t>(get_be32(frame->payload));
        break;
      default:
        break;
    }
  }
  return true;
}

std::size_t Viewer::send_within(std::string_view bytes, std::chrono::milliseconds limit) {
  std::size_t sent = 0;
  auto deadline = Clock::now() + limit;
  while (m_fd && !host_closed && sent < bytes.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd watch{m_fd.get(), POLLIN | POLLOUT, 0};
    if (::poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
    if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) && !receive()) break;
    if (watch.revents & POLLOUT) {
      // MSG_NOSIGNAL turns a write to a closed socket into an error; the default SIGPIPE would end
      // the test process.
      ssize_t n = ::send(m_fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
  }
  return sent;
}

void Viewer::read_for(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (pump(deadline)) {
  }
}

bool Viewer::wait_output(std::string_view text, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (output.find(text) == std::string::npos)
    if (!pump(deadline)) return output.find(text) != std::string::npos;
  return true;
}

bool Viewer::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!exit_code)
    if (!pump(deadline)) return exit_code.has_value();
  return true;
}

bool Viewer::wait_replay(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!replay_length || replay.size() < *replay_length)
    if (!pump(deadline)) break;
  return replay_length && replay.size() == *replay_length;
}

bool Viewer::wait_closed(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!host_closed)
    if (!pump(deadline)) break;
  return host_closed;
}

std::optional<PeekReply> peek(const std::string& socket, uint16_t rows, std::optional<uint64_t> generation) {
  auto fd = connect_unix(socket);
  if (!fd || !send_all(fd->get(), encode_peek(rows, generation))) return std::nullopt;
  set_receive_timeout(fd->get(), 5s);
  std::string reply;
  char piece[65536];
  for (;;) {
    ssize_t got = ::recv(fd->get(), piece, sizeof piece, 0);
    if (got <= 0) break;
    reply.append(piece, static_cast<std::size_t>(got));
  }
  // The reply is laid out as kind (byte 0), length (1 to 4), generation (5 to 12), change flag
  // (13) and text from byte 14 on. Anything shorter than those 14 bytes counts as no reply.
  if (reply.size() < kFrameHeader + 9 || reply[0] != 'P') return std::nullopt;
  PeekReply out;
  out.bytes = reply.size();
  out.generation = get_be64(std::string_view(reply).substr(5));
  out.changed = reply[13] == 1;
  out.text = reply.substr(14);
  return out;
}

std::optional<PeekReply> wait_peek(const std::string& socket, std::string_view text, uint16_t rows,
                                   std::chrono::milliseconds limit) {
  std::optional<PeekReply> last;
  wait_until(limit, [&] {
    last = peek(socket, rows);
    return last && last->text.find(text) != std::string::npos;
  });
  if (last && last->text.find(text) == std::string::npos) return std::nullopt;
  return last;
}

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may hold spaces or a ')' itself, so the last ')' is
  // the one to find. In "12 (a) b) S 1" the state letter S is two places after it.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit) {
  return wait_until(limit, [&] { return !process_alive(pid); });
}

// The body runs before the members are destroyed, so the data folder still exists while its
// sockets are looked up. Passing the error code makes a missing sessions folder an empty loop,
// which covers tests that start no session.
SessionsTest::~SessionsTest() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(data / "sessions", error))
    if (auto pid = live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
}

}  // namespace bm::agent::testing
