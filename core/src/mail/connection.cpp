#include "mail/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <utility>

#include "system/text.h"

namespace bm::mail {
namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kIoTimeoutMs = 20000;

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::strerror(error); }

// Holds SIGPIPE back on this thread while the TLS library writes to a socket whose peer
// may have gone, so a closed connection is an error and not the end of the process.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
  }
  ~PipeSignalHold() {
    int saved = errno;
    timespec none{};
    while (::sigtimedwait(&m_pipe, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    errno = saved;
  }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;

 private:
  sigset_t m_pipe{};
  sigset_t m_old{};
};

// The most recent error the TLS library queued, else the given fallback.
std::string tls_error_text(std::string fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

bool is_ip_literal(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// A TCP connect that gives up after the connect time-out.
std::expected<system::UniqueFd, std::string> connect_one(const addrinfo& address) {
  system::UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                               address.ai_protocol));
  if (!fd) return std::unexpected(errno_text(errno));
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno_text(errno));
    pollfd waiting{fd.get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return std::unexpected(errno_text(errno));
    if (ready == 0) return std::unexpected(errno_text(ETIMEDOUT));
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(errno_text(errno));
    if (error != 0) return std::unexpected(errno_text(error));
  }
  // The socket stays non-blocking: every wait is a poll that knows the reply's deadline.
  return fd;
}

// Waits for the events on the socket until the deadline; the time-out's text is the one a
// blocking socket gives.
std::expected<void, std::string> wait_socket(int fd, short events, Clock::time_point until) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::unexpected(errno_text(EAGAIN));
    pollfd waiting{fd, events, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, kIoTimeoutMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno_text(errno));
    if (ready > 0) return {};
  }
}

// A client context with the library's default verification: system roots, the
// peer's certificate required.
std::expected<SSL_CTX*, std::string> make_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return std::unexpected(tls_error_text("out of memory"));
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(tls_error_text("no trusted roots"));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// Runs the handshake on the socket with the host as the verified name.
std::expected<SSL*, std::string> handshake(SSL_CTX* ctx, int fd, const std::string& host) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return std::unexpected(tls_error_text("out of memory"));
  bool ip = is_ip_literal(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  bool named = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                  : (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1);
  if (!named || SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return std::unexpected(tls_error_text("could not set the server name"));
  }
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  PipeSignalHold hold;
  // The whole handshake gets what one read may take, so a server cannot drip it out.
  auto until = Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  int rc = 0;
  std::string failure;
  for (;;) {
    errno = 0;
    rc = SSL_connect(ssl);
    if (rc == 1) break;
    int error = SSL_get_error(ssl, rc);
    if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (auto ready = wait_socket(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until); !ready) {
        failure = ready.error();
        break;
      }
      continue;
    }
    break;
  }
  if (rc != 1) {
    long verify = SSL_get_verify_result(ssl);
    std::string text = !failure.empty() ? failure : tls_error_text(errno != 0 ? errno_text(errno) : "handshake failed");
    if (verify != X509_V_OK) text = fmt::format("{} ({})", text, X509_verify_cert_error_string(verify));
    SSL_free(ssl);
    return std::unexpected(text);
  }
  return ssl;
}

}  // namespace

std::string_view mail_tls_text(MailTls tls) {
  switch (tls) {
    case MailTls::implicit: return "implicit";
    case MailTls::start_tls: return "startTls";
    case MailTls::plain: return "plain";
  }
  return "plain";
}

std::optional<MailTls> mail_tls_from_text(std::string_view text) {
  if (text == "implicit") return MailTls::implicit;
  if (text == "startTls") return MailTls::start_tls;
  if (text == "plain") return MailTls::plain;
  return std::nullopt;
}

MailStream::MailStream(system::UniqueFd fd, ssl_ctx_st* ctx, ssl_st* ssl)
    : m_fd(std::move(fd)), m_ctx(ctx), m_ssl(ssl), m_buffer(kBufferSize) {}

MailStream::MailStream(MailStream&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_ctx(std::exchange(other.m_ctx, nullptr)),
      m_ssl(std::exchange(other.m_ssl, nullptr)),
      m_buffer(std::move(other.m_buffer)),
      m_pos(std::exchange(other.m_pos, 0)),
      m_len(std::exchange(other.m_len, 0)),
      m_bounds(std::move(other.m_bounds)),
      m_given_up(std::move(other.m_given_up)) {}

MailStream& MailStream::operator=(MailStream&& other) noexcept {
  if (this != &other) {
    free_tls();
    m_fd = std::move(other.m_fd);
    m_ctx = std::exchange(other.m_ctx, nullptr);
    m_ssl = std::exchange(other.m_ssl, nullptr);
    m_buffer = std::move(other.m_buffer);
    m_pos = std::exchange(other.m_pos, 0);
    m_len = std::exchange(other.m_len, 0);
    m_bounds = std::move(other.m_bounds);
    m_given_up = std::move(other.m_given_up);
  }
  return *this;
}

MailStream::~MailStream() { free_tls(); }

void MailStream::free_tls() {
  // No close-notify: the socket is closed right after.
  if (m_ssl) SSL_free(std::exchange(m_ssl, nullptr));
  if (m_ctx) SSL_CTX_free(std::exchange(m_ctx, nullptr));
}

std::unexpected<std::string> MailStream::give_up(std::string why) {
  if (m_given_up.empty()) {
    m_given_up = std::move(why);
    // The reply read so far is dropped by the caller; its memory goes back to the system.
    std::vector<char>().swap(m_buffer);
    m_pos = m_len = 0;
  }
  return std::unexpected(m_given_up);
}

std::expected<void, std::string> MailStream::check_time() {
  if (!m_given_up.empty()) return std::unexpected(m_given_up);
  auto now = Clock::now();
  for (const Bound& bound : m_bounds)
    if (now >= bound.deadline) return give_up(bound.late);
  return {};
}

std::expected<void, std::string> MailStream::charge(std::size_t bytes) {
  for (Bound& bound : m_bounds) {
    if (bytes > bound.bytes_left) return give_up(bound.over);
    bound.bytes_left -= bytes;
  }
  return {};
}

std::expected<void, std::string> MailStream::wait_ready(short events) {
  if (auto in_time = check_time(); !in_time) return in_time;
  auto until = Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  for (const Bound& bound : m_bounds) until = std::min(until, bound.deadline);
  auto ready = wait_socket(m_fd.get(), events, until);
  if (!ready) {
    if (auto in_time = check_time(); !in_time) return in_time;
    return ready;
  }
  return {};
}

std::expected<std::size_t, std::string> MailStream::raw_read(char* into, std::size_t size) {
  for (;;) {
    if (auto in_time = check_time(); !in_time) return std::unexpected(in_time.error());
    if (m_ssl) {
      std::size_t got = 0;
      errno = 0;
      int rc = SSL_read_ex(m_ssl, into, size, &got);
      if (rc == 1) {
        if (auto counted = charge(got); !counted) return std::unexpected(counted.error());
        return got;
      }
      int error = SSL_get_error(m_ssl, rc);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (auto ready = wait_ready(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ready)
          return std::unexpected(ready.error());
        continue;
      }
      if (error == SSL_ERROR_SYSCALL) {
        if (errno == EINTR) continue;
        if (errno == 0) return 0;  // the peer closed without a close-notify
        ERR_clear_error();
        return std::unexpected(errno_text(errno));
      }
      return std::unexpected(tls_error_text("TLS read failed"));
    }
    ssize_t got = ::recv(m_fd.get(), into, size, 0);
    if (got >= 0) {
      if (auto counted = charge(static_cast<std::size_t>(got)); !counted) return std::unexpected(counted.error());
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = wait_ready(POLLIN); !ready) return std::unexpected(ready.error());
      continue;
    }
    return std::unexpected(errno_text(errno));
  }
}

std::expected<std::size_t, std::string> MailStream::fill() {
  m_pos = 0;
  m_len = 0;
  auto got = raw_read(m_buffer.data(), m_buffer.size());
  if (!got) return got;
  m_len = *got;
  return *got;
}

std::expected<MailStream, std::string> mail_connect(std::string_view host_view, std::uint16_t port, MailTls tls) {
  std::string host(host_view);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
    return std::unexpected(fmt::format("Could not resolve {}:{}: {}", host, port, why));
  }
  std::string last_error = "no address";
  system::UniqueFd fd;
  for (addrinfo* address = found; address; address = address->ai_next) {
    auto connected = connect_one(*address);
    if (connected) {
      fd = std::move(*connected);
      break;
    }
    last_error = connected.error();
  }
  ::freeaddrinfo(found);
  if (!fd) return std::unexpected(fmt::format("Could not connect to {}:{}: {}", host, port, last_error));

  if (tls != MailTls::implicit) return MailStream(std::move(fd), nullptr, nullptr);
  auto ctx = make_context();
  if (!ctx) return std::unexpected(fmt::format("TLS init failed: {}", ctx.error()));
  auto ssl = handshake(*ctx, fd.get(), host);
  if (!ssl) {
    SSL_CTX_free(*ctx);
    return std::unexpected(fmt::format("TLS handshake with {}:{} failed: {}", host, port, ssl.error()));
  }
  return MailStream(std::move(fd), *ctx, *ssl);
}

std::expected<MailStream, std::string> start_tls(MailStream stream, std::string_view host_view) {
  // Whatever the server sent after its STARTTLS reply is not protocol data.
  stream.m_buffer.assign(kBufferSize, 0);
  stream.m_pos = 0;
  stream.m_len = 0;
  if (stream.is_tls()) return stream;
  std::string host(host_view);
  auto ctx = make_context();
  if (!ctx) return std::unexpected(fmt::format("TLS init failed: {}", ctx.error()));
  auto ssl = handshake(*ctx, stream.m_fd.get(), host);
  if (!ssl) {
    SSL_CTX_free(*ctx);
    return std::unexpected(fmt::format("STARTTLS handshake with {} failed: {}", host, ssl.error()));
  }
  stream.m_ctx = *ctx;
  stream.m_ssl = *ssl;
  return stream;
}

std::expected<std::string, std::string> mail_read_line(MailStream& stream, std::size_t max_bytes) {
  if (auto in_time = stream.check_time(); !in_time) return std::unexpected(in_time.error());
  std::string line;
  std::size_t consumed = 0;
  bool ended = false;
  for (;;) {
    if (stream.m_pos == stream.m_len) {
      auto got = stream.fill();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
    }
    std::size_t room = max_bytes + 1 - consumed;
    std::size_t available = std::min(room, stream.m_len - stream.m_pos);
    const char* start = stream.m_buffer.data() + stream.m_pos;
    const void* newline = std::memchr(start, '\n', available);
    std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : available;
    line.append(start, take);
    stream.m_pos += take;
    consumed += take;
    if (newline) {
      ended = true;
      break;
    }
    if (consumed > max_bytes) break;
  }
  if (consumed == 0) return std::unexpected(std::string("Mail server closed the connection unexpectedly."));
  if (consumed > max_bytes) return std::unexpected(fmt::format("Mail server response line exceeded {} bytes.", max_bytes));
  (void)ended;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return system::utf8_lossy(line);
}

std::expected<std::string, std::string> mail_read_exact(MailStream& stream, std::size_t n) {
  if (auto in_time = stream.check_time(); !in_time) return std::unexpected(in_time.error());
  // A literal larger than what a bound still allows fails before its buffer is made.
  std::size_t unread = stream.m_len - stream.m_pos;
  for (const MailStream::Bound& bound : stream.m_bounds)
    if (n > unread && n - unread > bound.bytes_left) return stream.give_up(bound.over);
  std::string bytes(n, '\0');
  std::size_t filled = std::min(n, unread);
  std::memcpy(bytes.data(), stream.m_buffer.data() + stream.m_pos, filled);
  stream.m_pos += filled;
  while (filled < n) {
    auto got = stream.raw_read(bytes.data() + filled, n - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    filled += *got;
  }
  return bytes;
}

std::expected<void, std::string> mail_write_all(MailStream& stream, std::string_view bytes) {
  if (!stream.m_given_up.empty()) return std::unexpected(stream.m_given_up);
  while (!bytes.empty()) {
    if (stream.m_ssl) {
      std::size_t wrote = 0;
      PipeSignalHold hold;
      errno = 0;
      int rc = SSL_write_ex(stream.m_ssl, bytes.data(), bytes.size(), &wrote);
      if (rc != 1) {
        int error = SSL_get_error(stream.m_ssl, rc);
        if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          if (auto ready = stream.wait_ready(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ready)
            return std::unexpected(ready.error());
          continue;
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
          ERR_clear_error();
          return std::unexpected(errno_text(errno));
        }
        return std::unexpected(tls_error_text("failed to write whole buffer"));
      }
      bytes.remove_prefix(wrote);
      continue;
    }
    ssize_t wrote = ::send(stream.m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = stream.wait_ready(POLLOUT); !ready) return std::unexpected(ready.error());
        continue;
      }
      return std::unexpected(errno_text(errno));
    }
    if (wrote == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

MailReadBound::MailReadBound(MailStream& stream, std::chrono::milliseconds time, std::size_t bytes, std::string late,
                             std::string over)
    : m_stream(stream) {
  m_stream.m_bounds.push_back({Clock::now() + time, bytes, std::move(late), std::move(over)});
}

MailReadBound::~MailReadBound() {
  if (!m_stream.m_bounds.empty()) m_stream.m_bounds.pop_back();
}

}  // namespace bm::mail
