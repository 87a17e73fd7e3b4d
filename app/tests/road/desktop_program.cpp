/*
 * Starts the program as a child process and talks to it over two kinds of loopback connection. The
 * constructor forks and execs; connect() must then succeed before commands are sent, because it
 * reads the port and token that post() uses. Each command opens a connection of its own, while one
 * long-lived event stream is read by a background thread that appends to m_events under m_mutex
 * and wakes waiters. The destructor stops that thread first, then ends the whole process group and
 * reaps the child.
 */
#include "road/desktop_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/crash_guards.h"
#include "support/socket_send.h"
#include "support/xvfb.h"

namespace bm::app::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::send_all;

namespace {

// A file that cannot be opened gives an empty string, so output() can be called before the child
// has created its file.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives a connected socket the caller must close, or -1 with nothing left open. The timeout limits
// how long each recv waits for data, not the whole exchange.
int connect_to(std::uint16_t port, int timeout_seconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  timeval tv{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Checks before it looks at the clock, so `ready` runs at least once even with no time left. With
// 150 ms it is tried at about 0, 100 and 200 ms, and the last try still counts although the
// deadline has passed.
bool poll_until(std::chrono::milliseconds within, const std::function<bool()>& ready) {
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

DesktopProgram::DesktopProgram(const fs::path& program, const fs::path& folder) : m_folder(folder) {
  fs::path loopback = folder / "loopback";
  fs::path output = folder / "output.txt";
  m_pid = ::fork();
  if (m_pid == 0) {
    ::setpgid(0, 0);
    // A test killed on its way out takes the program with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Truncated at each start, and shared by stdout and stderr, so output() shows both in the
    // order they were written.
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("BRINDLEMOR_TEST_LOOPBACK", loopback.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first; the
  // destructor's kill of -m_pid depends on it.
  if (m_pid > 0) ::setpgid(m_pid, m_pid);
}

DesktopProgram::~DesktopProgram() {
  m_stopping = true;
  // Shutdown makes a blocked recv return, so the join does not have to wait for its timeout. The
  // descriptor is closed only after the join, so the reader never uses a number that has been
  // given to another file.
  if (m_stream >= 0) ::shutdown(m_stream, SHUT_RDWR);
  if (m_reader.joinable()) m_reader.join();
  if (m_stream >= 0) ::close(m_stream);
  if (m_pid <= 0) return;
  bm::testing::end_crash_guards_of_group(m_pid);
  ::kill(-m_pid, SIGTERM);
  // Only the leader is waited for here. The SIGKILL that follows goes to the group, for helpers
  // that outlived SIGTERM or a leader that ignored it; the blocking wait then reaps a leader that
  // had not ended in time.
  bool ended = poll_until(10s, [this] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; });
  ::kill(-m_pid, SIGKILL);
  if (!ended) ::waitpid(m_pid, nullptr, 0);
}

std::expected<void, std::string> DesktopProgram::reload(std::string_view before,
                                                       std::chrono::milliseconds within) const {
  // The mark lives on the old document's window, so a page without it is the new one. A failed try
  // is sent again whole, `before` included.
  std::string script = std::string(before) + "\nwindow.bmOldDocument = true; location.reload(); return true;";
  std::string last;
  if (!poll_until(within, [&] {
        auto sent = page(script);
        if (!sent) last = sent.error();
        return sent.has_value();
      }))
    return std::unexpected("the page did not take the reload: " + last);
  if (!poll_until(within, [&] {
        auto fresh = page("return !window.bmOldDocument && document.readyState === 'complete';");
        return fresh && *fresh == Json(true);
      }))
    return std::unexpected("the page did not come back after the reload");
  return {};
}

std::optional<std::string> DesktopProgram::screen(const std::string& display, const fs::path& file) const {
  // A page that is not drawing (hidden behind a native surface) gives no frames; the
  // settled screen is then the only wait.
  (void)page("return new Promise((done) => { requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
             " setTimeout(() => done(false), 2000); });");
  return bm::testing::settled_screenshot(display, file);
}

std::string DesktopProgram::output() const { return read_all(m_folder / "output.txt"); }

std::expected<void, std::string> DesktopProgram::connect(std::chrono::milliseconds within) {
  if (m_pid <= 0) return std::unexpected(std::string("the program did not start"));
  fs::path loopback = m_folder / "loopback";
  // Also ends when the child exits, so a program that fails at startup is reported at once with
  // its output instead of after the full wait.
  bool written = poll_until(within, [&] {
    std::error_code error;
    return fs::exists(loopback, error) || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
  });
  std::error_code error;
  if (!written || !fs::exists(loopback, error))
    return std::unexpected("no loopback file; the program said:\n" + output());
  // The file holds the token, so its mode must be exactly 0600: 0644 is refused, and so is 0400.
  if ((fs::status(loopback).permissions() & fs::perms::all) != (fs::perms::owner_read | fs::perms::owner_write))
    return std::unexpected(std::string("the loopback file is readable by others"));
  std::istringstream line(read_all(loopback));
  // Read as an int so that a value such as 70000 reaches the range check instead of failing to fit
  // 16 bits.
  int port = 0;
  line >> port >> m_token;
  if (port <= 0 || port > 65535 || m_token.empty()) return std::unexpected("a bad loopback file: " + read_all(loopback));
  m_port = static_cast<std::uint16_t>(port);

  // The one-second timeout lets the loop below look at its deadline, and later lets read_events
  // look at m_stopping, while the stream is quiet.
  m_stream = connect_to(m_port, 1);
  if (m_stream < 0) return std::unexpected(std::string("the event stream did not connect"));
  if (!send_all(m_stream, "GET /events?token=" + m_token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
    return std::unexpected(std::string("the event stream took no request"));
  // Events are only seen from the stream's opening on: wait for it.
  std::string seen;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + within;
  // Searches everything received so far, so a marker split over two reads is still found.
  while (seen.find(": open") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("the event stream never opened: " + seen);
    ssize_t n = ::recv(m_stream, buf, sizeof buf, 0);
    if (n == 0) return std::unexpected("the event stream closed: " + seen);
    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
  }
  // Drops the response headers and hands over the bytes from the marker on, so an event that came
  // in the same read is kept. The marker's own frame has no data and is skipped by the reader.
  m_reader = std::thread([this, rest = seen.substr(seen.find(": open"))] { read_events(m_stream, rest); });
  return {};
}

void DesktopProgram::read_events(int fd, std::string pending) {
  char buf[16384];
  while (!m_stopping) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    // A blank line ends a frame. One read may hold several frames or part of one; the unfinished
    // tail stays in `pending` for the next read.
    for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
      std::string frame = pending.substr(0, end);
      pending.erase(0, end + 2);
      auto data = frame.find("data: ");
      if (data == std::string::npos) continue;
      // Parsing without exceptions turns bad JSON into a discarded value, which the object check
      // skips; a throw here would end the test process.
      Json parsed = Json::parse(frame.substr(data + 6), nullptr, false);
      if (!parsed.is_object()) continue;
      std::lock_guard lock(m_mutex);
      m_events.push_back({parsed.value("name", ""), parsed.value("payload", Json())});
      m_arrived.notify_all();
    }
  }
}

// Reads until the server closes the connection, then splits headers from body at the first blank
// line. Transport failures and refusals both come back as the error: {"ok":false,"value":"busy"}
// gives the text busy, and a value that is not a string is given as JSON.
std::expected<Json, std::string> DesktopProgram::post(std::string_view path, const Json& body_json) const {
  // A launch sets up a worktree and a terminal before it answers.
  int fd = connect_to(m_port, 120);
  if (fd < 0) return std::unexpected(std::string("no connection to the program"));
  std::string body = body_json.dump();
  std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Brindlemor-Token: " + m_token +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  std::string response;
  if (send_all(fd, request)) {
    char buf[16384];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto at = response.find("\r\n\r\n");
  if (!response.starts_with("HTTP/1.1 200") || at == std::string::npos)
    return std::unexpected("the call was not carried: " + response);
  Json answer = Json::parse(response.substr(at + 4), nullptr, false);
  if (!answer.is_object()) return std::unexpected("not an answer: " + response);
  if (answer.value("ok", false)) return answer.value("value", Json());
  auto value = answer.value("value", Json());
  return std::unexpected(value.is_string() ? value.get<std::string>() : value.dump());
}

std::expected<Json, std::string> DesktopProgram::invoke(std::string_view name, const Json& args) const {
  return post("/invoke", Json{{"name", name}, {"args", args}});
}

std::expected<Json, std::string> DesktopProgram::page(std::string_view script) const {
  return post("/page", Json{{"script", script}});
}

// Returns a copy, so the caller can walk it while the reader keeps appending.
std::vector<WindowEvent> DesktopProgram::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

// Goes through the whole list at each wake-up, so an event that came before the call counts too.
// `wanted` runs with m_mutex held and must not call events() or wait_for_event().
bool DesktopProgram::wait_for_event(std::chrono::milliseconds within,
                                    const std::function<bool(const WindowEvent&)>& wanted) const {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, within, [&] {
    for (const auto& event : m_events)
      if (wanted(event)) return true;
    return false;
  });
}

}  // namespace bm::app::road
