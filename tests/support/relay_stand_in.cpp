#include "support/relay_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "reliability/process.h"
#include "support/files.h"
#include "support/test_ca.h"

namespace bm::testing {

namespace {

// Header names are case-insensitive in HTTP, so they are stored in lower case and looked up that
// way.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string trim(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Reads one request (head and a Content-Length body) from the TLS stream.
std::optional<RelayCall> read_call(SSL* ssl) {
  std::string bytes;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
    head_end = bytes.find("\r\n\r\n");
    // Gives up on a head that has not ended after 64 KiB, so the buffer cannot grow without limit.
    if (bytes.size() > 65536 && head_end == std::string::npos) return std::nullopt;
  }
  RelayCall call;
  std::string head = bytes.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // For "GET /relay/v1/host/next HTTP/1.1" the spaces are at 3 and 23, so the path is the 19
  // characters from 4 on.
  std::size_t space = first.find(' ');
  std::size_t second = first.find(' ', space + 1);
  if (space == std::string::npos || second == std::string::npos) return std::nullopt;
  call.method = first.substr(0, space);
  call.path = first.substr(space + 1, second - space - 1);
  // line_end stands on the line break before the header to be read, and becomes npos after the
  // last one. A line without a colon is skipped, and a repeated header keeps its last value.
  while (line_end != std::string::npos) {
    std::size_t next = head.find("\r\n", line_end + 2);
    std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    if (std::size_t colon = line.find(':'); colon != std::string::npos)
      call.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    line_end = next;
  }
  std::size_t length = 0;
  if (auto it = call.headers.find("content-length"); it != call.headers.end()) length = std::stoul(it->second);
  // The read that completed the head may already have brought part of the body.
  call.body = bytes.substr(head_end + 4);
  while (call.body.size() < length) {
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    call.body.append(buffer, static_cast<std::size_t>(got));
  }
  // Drops bytes beyond the declared length; without a Content-Length the body is empty.
  call.body.resize(length);
  return call;
}

void write_all(SSL* ssl, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // SSL_write may take only part of the data, so sending goes on from what was taken. A failed
    // write ends the reply quietly, as the client has gone.
    int wrote = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (wrote <= 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
}

void reply(SSL* ssl, int status, const std::string& body) {
  write_all(ssl, "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace

RelayStandIn::RelayStandIn() {
  make_test_certificate(m_dir.path());
  m_ctx = SSL_CTX_new(TLS_server_method());
  if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx, (m_dir.path() / "cert.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(m_ctx, (m_dir.path() / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the relay stand-in's certificate did not load");
  start();
}

RelayStandIn::~RelayStandIn() {
  stop();
  SSL_CTX_free(m_ctx);
}

std::string RelayStandIn::base() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/relay"; }

// Binds to m_port and then stores the port the kernel reports. After a stop, a new start therefore
// listens on the same port and base() stays valid. SO_REUSEADDR lets that bind succeed while old
// connections are still in TIME_WAIT.
void RelayStandIn::open_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(m_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("the relay stand-in could not listen: " + error);
  }
  m_port = ntohs(address.sin_port);
  m_listener = fd;
}

void RelayStandIn::start() {
  // Already running, so a second start changes nothing.
  if (m_listener >= 0) return;
  open_port();
  // Has to be cleared before the thread starts, or serve would return at once after an earlier
  // stop.
  m_stop = false;
  m_thread = std::thread([this, fd = m_listener] { serve(fd); });
}

void RelayStandIn::stop() {
  if (m_listener < 0) return;
  m_stop = true;
  // A long poll woken by this sees m_stop and answers 503.
  m_changed.notify_all();
  // serve joins its workers before it returns, so after this no thread uses the listener or the
  // TLS context.
  if (m_thread.joinable()) m_thread.join();
  ::close(m_listener);
  m_listener = -1;
}

void RelayStandIn::serve(int listener) {
  std::vector<std::thread> workers;
  while (!m_stop) {
    pollfd waiting{listener, POLLIN, 0};
    // Waits in steps of 50 ms so that m_stop is noticed without a connection coming in.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // A long poll is held while a push comes in on another connection.
    workers.emplace_back([this, connection] {
      // A client that connects and then sends nothing would otherwise hold its worker, and with it
      // stop, indefinitely.
      timeval limit{5, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(m_ctx);
      SSL_set_fd(ssl, connection);
      if (SSL_accept(ssl) == 1) {
        if (auto call = read_call(ssl)) {
          {
            // Recorded before it is answered, so a client that has its reply can count on the call
            // being listed, and a long poll shows up while it is still held.
            std::lock_guard guard(m_mutex);
            m_calls.push_back(*call);
          }
          m_changed.notify_all();
          answer(ssl, *call);
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(connection);
    });
  }
  for (auto& worker : workers) worker.join();
}

void RelayStandIn::answer(SSL* ssl, const RelayCall& call) {
  if (call.method == "GET" && call.path == "/relay/v1/host/next") {
    std::unique_lock guard(m_mutex);
    // Ends on mail, on stop, or when the hold time is over; in the last case the reply is a 200
    // with an empty list.
    m_changed.wait_for(guard, m_hold.load(), [this] { return m_stop.load() || !m_mailbox.empty(); });
    // Returns before the mailbox is touched, so waiting requests are still there after a restart.
    if (m_stop) {
      guard.unlock();
      reply(ssl, 503, R"({"error":"stopping"})");
      return;
    }
    Json requests = Json::array();
    while (!m_mailbox.empty()) {
      requests.push_back(std::move(m_mailbox.front()));
      m_mailbox.pop_front();
    }
    // Unlocked before writing, so a slow client does not keep other workers from the shared state.
    guard.unlock();
    reply(ssl, 200, Json{{"requests", requests}}.dump());
    return;
  }
  if (call.method == "POST" && call.path.starts_with("/relay/v1/host/reply/")) {
    reply(ssl, 200, "{}");
    return;
  }
  if (call.method == "POST" && call.path == "/relay/v1/host/push") {
    int status = 200;
    {
      std::lock_guard guard(m_mutex);
      // Queued statuses are used up front to back, one per push, and 200 is the answer once none
      // are left. With 410 and 200 queued, the first push gets 410 and an error body, the second
      // 200.
      if (!m_push_statuses.empty()) {
        status = m_push_statuses.front();
        m_push_statuses.pop_front();
      }
    }
    reply(ssl, status, status == 200 ? "{}" : R"({"error":"the push service refused it"})");
    return;
  }
  reply(ssl, 404, R"({"error":"not found"})");
}

// The lock is released before the notify, so a woken long poll can take the mutex right away.
void RelayStandIn::leave(Json request) {
  {
    std::lock_guard guard(m_mutex);
    m_mailbox.push_back(std::move(request));
  }
  m_changed.notify_all();
}

void RelayStandIn::answer_pushes_with(std::vector<int> statuses) {
  std::lock_guard guard(m_mutex);
  // Replaces whatever is left of an earlier list instead of adding to it.
  m_push_statuses.assign(statuses.begin(), statuses.end());
}

std::vector<RelayCall> RelayStandIn::calls() const {
  std::lock_guard guard(m_mutex);
  return m_calls;
}

std::vector<RelayCall> RelayStandIn::calls_to(std::string_view path_prefix) const {
  std::vector<RelayCall> out;
  // Works on the copy that calls() returns, so the mutex is not held while filtering.
  for (auto& call : calls())
    if (call.path.starts_with(path_prefix)) out.push_back(call);
  return out;
}

// Counts the calls recorded so far, not just those that arrive during the wait: to wait for a
// second push, ask for 2. Returns false when the limit passes first.
bool RelayStandIn::wait_for(std::string_view path_prefix, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(m_mutex);
  return m_changed.wait_for(guard, limit, [&] {
    std::size_t seen = 0;
    for (auto& call : m_calls)
      if (call.path.starts_with(path_prefix)) ++seen;
    return seen >= count;
  });
}

}  // namespace bm::testing
