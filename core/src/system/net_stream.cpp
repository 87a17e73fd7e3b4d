/*
 * Opens a non-blocking stream socket, puts TLS on it when asked, and moves bytes over it. A host
 * becomes a list of addresses in resolve_host, connect tries them one after another, and the
 * stream it returns owns the winning descriptor. start_tls may then add a TLS session, and whether
 * m_ssl is set decides which path read_some and write_all take. Both try the transfer first and
 * poll until the deadline only when it cannot go on yet.
 */
#include "system/net_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace bm::system {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// No system call has failed when a deadline passes, so the text is borrowed from EAGAIN;
// connect_one puts ETIMEDOUT's in its place.
NetError timed_out() { return NetError{NetFault::timed_out, errno_text(EAGAIN), {}}; }

// The most recent error the TLS library queued (the queue is emptied), else the fallback.
std::string tls_error_text(std::string fallback) {
  unsigned long code = 0;
  // The queue belongs to the thread and SSL_get_error looks at it, so an entry left behind could
  // be taken for a failure of the next TLS call.
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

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
    // Takes a SIGPIPE raised during the hold without waiting, as the timeout is zero. This has to
    // come before the old mask returns, or the pending signal would be delivered at that moment.
    // The last sigtimedwait fails and sets errno, hence the saved copy.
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

// Rounds up, so 0.2 ms left gives 1 and not a premature 0. A deadline already past gives 0, and a
// very distant one is capped at what poll's int can hold.
int poll_millis(NetClock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - NetClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The time left is worked out again on each round, so a signal that interrupts poll does not
// lengthen the wait. Once the deadline has passed this fails without asking whether the socket is
// ready.
std::expected<void, NetError> wait_socket(int fd, short events, NetClock::time_point until) {
  for (;;) {
    int millis = poll_millis(until);
    if (millis <= 0) return std::unexpected(timed_out());
    pollfd waiting{fd, events, 0};
    int ready = ::poll(&waiting, 1, millis);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(NetError{NetFault::io, errno_text(errno), {}});
    // An error or hang-up on the socket counts as ready too; the caller's next call on the socket
    // reports it.
    if (ready > 0) return {};
  }
}

// Makes one attempt and gives its error as plain text, which NetStream::connect wraps as a connect
// fault.
std::expected<UniqueFd, std::string> connect_one(const NetAddress& address, NetClock::time_point until) {
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return fd;
  if (errno != EINPROGRESS) return std::unexpected(errno_text(errno));
  if (auto ready = wait_socket(fd.get(), POLLOUT, until); !ready)
    return std::unexpected(ready.error().fault == NetFault::timed_out ? errno_text(ETIMEDOUT) : ready.error().text);
  // A socket turns writable when the attempt ends, whether it succeeded or not; SO_ERROR holds the
  // outcome.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(errno_text(errno));
  if (error != 0) return std::unexpected(errno_text(error));
  // The socket stays non-blocking: every wait is a poll that knows its deadline.
  return fd;
}

}  // namespace

std::string bare_host(std::string_view host) {
  // "[::1]" becomes "::1", while "[]" has nothing inside and stays as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

bool is_ip_literal(std::string_view host) {
  std::string bare = bare_host(host);
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, bare.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, bare.c_str(), &v6) == 1;
}

std::expected<std::vector<NetAddress>, NetError> resolve_host(std::string_view host, std::uint16_t port) {
  std::string name = bare_host(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0)
    return std::unexpected(
        NetError{NetFault::resolve, rc == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(rc)), {}});
  // Frees the list on every return below; the addresses are copied out of it, so the result does
  // not depend on it.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::vector<NetAddress> out;
  for (addrinfo* at = found; at; at = at->ai_next) {
    if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
    NetAddress address;
    std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
    address.length = at->ai_addrlen;
    out.push_back(address);
  }
  if (out.empty()) return std::unexpected(NetError{NetFault::resolve, "no resolved address", {}});
  return out;
}

NetStream::NetStream(NetStream&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_ctx(std::exchange(other.m_ctx, nullptr)),
      m_ssl(std::exchange(other.m_ssl, nullptr)),
      m_close_notify(other.m_close_notify) {}

NetStream& NetStream::operator=(NetStream&& other) noexcept {
  if (this != &other) {
    // The old session ends while its socket is still open, since free_tls may send a close-notify
    // through it.
    free_tls();
    m_fd = std::move(other.m_fd);
    m_ctx = std::exchange(other.m_ctx, nullptr);
    m_ssl = std::exchange(other.m_ssl, nullptr);
    m_close_notify = other.m_close_notify;
  }
  return *this;
}

// The body runs before m_fd is destroyed, so the socket is still there for the close-notify.
NetStream::~NetStream() { free_tls(); }

// Leaves the socket open and both pointers null, so a second call does nothing and the stream
// counts as plain again.
void NetStream::free_tls() {
  if (m_ssl && m_close_notify) {
    PipeSignalHold hold;
    // One try on the non-blocking socket; the peer's answer is not waited for.
    (void)SSL_shutdown(m_ssl);
    // What a failed shutdown queued must not show up as the error of another connection on this
    // thread.
    ERR_clear_error();
  }
  if (m_ssl) SSL_free(std::exchange(m_ssl, nullptr));
  if (m_ctx) SSL_CTX_free(std::exchange(m_ctx, nullptr));
}

// Such bytes have already left the socket, so a poll on the descriptor would not announce them.
bool NetStream::has_pending() const { return m_ssl && SSL_pending(m_ssl) > 0; }

std::expected<void, NetError> NetStream::wait(short events, NetClock::time_point deadline) const {
  return wait_socket(m_fd.get(), events, deadline);
}

std::expected<NetStream, NetError> NetStream::connect(std::span<const NetAddress> addresses,
                                                      std::chrono::milliseconds attempt,
                                                      NetClock::time_point deadline) {
  std::string last = "no address";
  for (const NetAddress& address : addresses) {
    auto now = NetClock::now();
    if (now >= deadline) {
      last = errno_text(ETIMEDOUT);
      break;
    }
    // With an attempt of 5 s and 2 s left to the deadline, this address gets 2 s.
    auto connected = connect_one(address, std::min(deadline, now + attempt));
    if (connected) return NetStream(std::move(*connected));
    last = connected.error();
  }
  return std::unexpected(NetError{NetFault::connect, last, {}});
}

std::expected<NetStream, NetError> NetStream::open(std::string_view host, std::uint16_t port,
                                                   std::chrono::milliseconds attempt, NetClock::time_point deadline) {
  auto addresses = resolve_host(host, port);
  if (!addresses) return std::unexpected(addresses.error());
  return connect(*addresses, attempt, deadline);
}

std::expected<void, NetError> NetStream::start_tls(std::string_view host_view, NetClock::time_point deadline) {
  auto fail = [&](std::string fallback) {
    free_tls();
    return std::unexpected(NetError{NetFault::tls, tls_error_text(std::move(fallback)), {}});
  };
  if (!m_fd) return std::unexpected(NetError{NetFault::io, errno_text(EBADF), {}});
  if (m_ssl) return {};
  ERR_clear_error();
  const std::string host = bare_host(host_view);
  // OpenSSL takes an empty name to mean that no name is checked, so it is refused before any
  // setup.
  if (host.empty()) return std::unexpected(NetError{NetFault::tls, "no server name to check", {}});
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (!m_ctx) return fail("out of memory");
  if (SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION) != 1) return fail("no TLS 1.2");
  // The system's roots, as the TLS library finds them (SSL_CERT_FILE and SSL_CERT_DIR count).
  if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) return fail("no trusted roots");
  // With no callback the library's own verdict stands, and a certificate it rejects ends the
  // handshake.
  SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
  // A server that closes without a close-notify still ends what it sent.
  SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  m_ssl = SSL_new(m_ctx);
  // SSL_set_fd does not take the descriptor over: freeing the session leaves it open, and m_fd
  // closes it.
  if (!m_ssl || SSL_set_fd(m_ssl, m_fd.get()) != 1) return fail("out of memory");
  // OpenSSL otherwise insists that a write it could not finish is repeated from the same buffer
  // address.
  SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // An IP literal is checked against the certificate's IP addresses and is never sent
  // as a server name; a name is sent as SNI and checked against the certificate's names.
  bool named = is_ip_literal(host)
                   ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str()) == 1
                   : SSL_set_tlsext_host_name(m_ssl, host.c_str()) == 1 && SSL_set1_host(m_ssl, host.c_str()) == 1;
  if (!named) return fail("could not set the server name");
  // A wildcard has to be a whole label: "*" still matches, but a pattern like "w*" does not.
  SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

  PipeSignalHold hold;
  std::string waited;
  int rc = 0;
  for (;;) {
    // Successful calls do not reset errno, so it is cleared first; a value found afterwards then
    // belongs to this handshake step.
    errno = 0;
    rc = SSL_connect(m_ssl);
    if (rc == 1) return {};
    int error = SSL_get_error(m_ssl, rc);
    if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    // The handshake both sends and receives, so the library says which direction it needs before
    // the same call is repeated.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (auto ready = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline); !ready) {
        free_tls();
        return std::unexpected(ready.error());
      }
      continue;
    }
    int saved = errno;
    // The verdict is kept in the session, so it is read before free_tls drops it.
    long verify = SSL_get_verify_result(m_ssl);
    NetError why{NetFault::tls, tls_error_text(saved != 0 ? errno_text(saved) : "handshake failed"), {}};
    if (verify != X509_V_OK) why.verify = X509_verify_cert_error_string(verify);
    free_tls();
    return std::unexpected(why);
  }
}

std::expected<std::size_t, NetError> NetStream::read_some(char* into, std::size_t size, NetClock::time_point deadline) {
  // Here 0 means that nothing was asked for, although for any other size it means the peer has
  // closed.
  if (size == 0) return 0;
  for (;;) {
    if (m_ssl) {
      std::size_t got = 0;
      errno = 0;
      if (SSL_read_ex(m_ssl, into, size, &got) == 1) return got;
      int error = SSL_get_error(m_ssl, 0);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      // A TLS read can need the socket to be writable, as the protocol has messages of its own to
      // send.
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (auto ready = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline); !ready)
          return std::unexpected(ready.error());
        continue;
      }
      if (error == SSL_ERROR_SYSCALL) {
        if (errno == EINTR) continue;
        ERR_clear_error();
        if (errno == 0) return 0;  // the peer closed without a close-notify
        return std::unexpected(NetError{NetFault::io, errno_text(errno), {}});
      }
      return std::unexpected(NetError{NetFault::tls, tls_error_text("TLS read failed"), {}});
    }
    ssize_t got = ::recv(m_fd.get(), into, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = wait(POLLIN, deadline); !ready) return std::unexpected(ready.error());
      continue;
    }
    return std::unexpected(NetError{NetFault::io, errno_text(errno), {}});
  }
}

std::expected<void, NetError> NetStream::write_all(std::string_view bytes, NetClock::time_point deadline) {
  while (!bytes.empty()) {
    if (m_ssl) {
      std::size_t wrote = 0;
      // Made anew for each try, so a SIGPIPE from this write is taken away before the next one
      // starts.
      PipeSignalHold hold;
      errno = 0;
      if (SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &wrote) == 1) {
        bytes.remove_prefix(wrote);
        continue;
      }
      int error = SSL_get_error(m_ssl, 0);
      if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      // The bytes are left untouched here, because OpenSSL requires an unfinished write to be
      // repeated with the same data.
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (auto ready = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline); !ready)
          return std::unexpected(ready.error());
        continue;
      }
      if (error == SSL_ERROR_SYSCALL && errno != 0) {
        ERR_clear_error();
        return std::unexpected(NetError{NetFault::io, errno_text(errno), {}});
      }
      return std::unexpected(NetError{NetFault::tls, tls_error_text("failed to write whole buffer"), {}});
    }
    // MSG_NOSIGNAL does for a plain socket what PipeSignalHold does for TLS: a vanished peer gives
    // EPIPE.
    ssize_t wrote = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait(POLLOUT, deadline); !ready) return std::unexpected(ready.error());
        continue;
      }
      return std::unexpected(NetError{NetFault::io, errno_text(errno), {}});
    }
    if (wrote == 0) return std::unexpected(NetError{NetFault::io, "failed to write whole buffer", {}});
    // send may take only a part: of 10 bytes with 4 taken, the next round offers the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace bm::system
