/*
 * Accepts connections on a loopback port in one background thread and answers them one after
 * another, so a slow handler or client holds up the next connection. The constructors prepare
 * everything the thread reads, the TLS context included, before start() launches it, and the
 * destructor joins the thread before freeing the socket and context. Each request is parsed into
 * an HttpSeen, recorded, and then given to the handler, whose bytes go back over the same
 * connection. One mutex guards the handler and the record, because test threads reach both while
 * the server runs.
 */
#include "support/local_http_server.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "reliability/process.h"
#include "support/files.h"
#include "support/test_ca.h"
#include "system/text.h"

namespace bm::testing {
namespace {

// Reads until the blank line and then the Content-Length bytes, through `read`.
template <class Read>
bool read_request(Read read, HttpSeen& seen) {
  std::string bytes;
  char buffer[16384];
  std::size_t end;
  // The head may arrive in pieces or with part of the body behind it, so the buffer is searched
  // again after each read.
  while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
    long got = read(buffer, sizeof buffer);
    // A close, an error or a timeout before the blank line means there is no request, and answer()
    // then hangs up without recording anything.
    if (got <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  seen.head = bytes.substr(0, end);
  std::string_view rest = seen.head;
  std::string_view line = system::next_line(rest);
  if (line.ends_with('\r')) line.remove_suffix(1);
  seen.method = std::string(system::next_word(line));
  seen.target = std::string(system::next_word(line));
  std::size_t length = 0;
  while (!rest.empty()) {
    std::string_view header = system::next_line(rest);
    if (header.ends_with('\r')) header.remove_suffix(1);
    auto colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(header.substr(0, colon));
    std::string value(system::trim(header.substr(colon + 1)));
    if (system::to_lower_ascii(name) == "content-length") length = std::stoul(value);
    seen.headers.emplace_back(std::move(name), std::move(value));
  }
  // The 4 skips the blank line's CR LF CR LF: with a 50-byte head the body starts at byte 54. Body
  // bytes that came along with the head are kept here, and the loop reads only the rest.
  seen.body = bytes.substr(end + 4);
  while (seen.body.size() < length) {
    long got = read(buffer, sizeof buffer);
    // A body cut short is kept as far as it came, and the request still counts as read.
    if (got <= 0) break;
    seen.body.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

std::string HttpSeen::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (system::to_lower_ascii(key) == system::to_lower_ascii(name)) return value;
  return {};
}

std::string http_answer(int status, std::string_view body, std::string_view content_type,
                        std::vector<std::pair<std::string, std::string>> extra) {
  std::string out = fmt::format("HTTP/1.1 {} Status\r\nContent-Type: {}\r\nContent-Length: {}\r\n", status, content_type,
                                body.size());
  for (const auto& [name, value] : extra) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  out += body;
  return out;
}

LocalHttpServer::LocalHttpServer(Handler handler) : m_handler(std::move(handler)) { start(); }

LocalHttpServer::LocalHttpServer(Handler handler, Tls tls) : m_tls(true), m_handler(std::move(handler)) {
  // The certificate files must be in the folder before the context loads them, and m_ctx must be
  // set before start(), since the thread reads it without a lock.
  make_test_certificate(m_dir.path(), tls.names);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (m_dir / "cert.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (m_dir / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the test server's certificate did not load");
  m_ctx = ctx;
  start();
}

void LocalHttpServer::start() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one; getsockname then reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("the test server could not listen");
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  // An idle thread sees the flag within one 50 ms poll; a request in progress is finished first.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listener >= 0) ::close(m_listener);
  if (m_ctx) SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

std::string LocalHttpServer::base_url() const {
  return m_tls ? fmt::format("https://localhost:{}", m_port) : fmt::format("http://127.0.0.1:{}", m_port);
}

void LocalHttpServer::set_handler(Handler handler) {
  // A request that has already copied the old handler is still answered by it; later ones get the
  // new one.
  std::lock_guard lock(m_mutex);
  m_handler = std::move(handler);
}

std::vector<HttpSeen> LocalHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_seen;
}

void LocalHttpServer::serve() {
  // A client that hangs up mid-answer must not end the test program.
  sigset_t pipe;
  // The mask covers this thread only. The plain path also passes MSG_NOSIGNAL, but OpenSSL writes
  // to the socket itself without that flag.
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!m_stop) {
    pollfd waiting{m_listener, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Limits each receive to 10 seconds, so a silent client cannot hold the only thread, and with
    // it the destructor's join.
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    answer(fd);
    ::close(fd);
  }
}

void LocalHttpServer::answer(int fd) {
  HttpSeen seen;
  SSL* ssl = nullptr;
  if (m_tls) {
    ssl = SSL_new(static_cast<SSL_CTX*>(m_ctx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // a client that refused our certificate
      SSL_free(ssl);
      return;
    }
  }
  auto read = [&](char* buffer, std::size_t size) -> long {
    return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : ::recv(fd, buffer, size, 0);
  };
  if (!read_request(read, seen)) {
    if (ssl) SSL_free(ssl);
    return;
  }
  Handler handler;
  {
    // The request is recorded before the handler runs, so a client that has its answer finds its
    // request in requests(). The handler is copied and called outside the lock, so it may itself
    // call requests() or set_handler() without a deadlock.
    std::lock_guard lock(m_mutex);
    m_seen.push_back(seen);
    handler = m_handler;
  }
  std::string reply = handler(seen);
  std::string_view left = reply;
  while (!left.empty()) {
    long wrote = ssl ? SSL_write(ssl, left.data(), static_cast<int>(left.size()))
                     : ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (wrote <= 0) break;
    // A write may take only part of the reply, so the loop goes on from the first unsent byte.
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

}  // namespace bm::testing
