// The connection under every HTTP and mail client of ours: resolving, connecting with a
// deadline, TLS verified against the system's roots (SNI, the host name or IP literal
// checked, TLS 1.2 at least), and reads and writes that never wait past a deadline.
// The clients keep their own protocol, limits and error texts on top of it.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/unique_fd.h"

struct ssl_ctx_st;
struct ssl_st;

namespace bm::system {

using NetClock = std::chrono::steady_clock;

enum class NetFault {
  resolve,    // the name did not resolve
  connect,    // no address took the connection
  timed_out,  // the deadline passed while waiting on the peer
  io,         // the socket failed (the text is the system's)
  tls,        // the TLS library refused: setup, handshake, certificate, or a record
};

struct NetError {
  NetFault fault = NetFault::io;
  std::string text;    // the system's or the TLS library's own words
  std::string verify;  // why the certificate was refused; empty when it was not the reason
};

struct NetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The host without the brackets of an IPv6 literal.
std::string bare_host(std::string_view host);
// True for an IPv4 or IPv6 literal (bracketed or not).
bool is_ip_literal(std::string_view host);
// Every address the resolver gives, in its order.
std::expected<std::vector<NetAddress>, NetError> resolve_host(std::string_view host, std::uint16_t port);

// One connection, plain or under TLS. Move-only; dropping it closes the socket (sending
// a close-notify first only when asked to).
class NetStream {
 public:
  NetStream() = default;
  NetStream(NetStream&& other) noexcept;
  NetStream& operator=(NetStream&& other) noexcept;
  NetStream(const NetStream&) = delete;
  NetStream& operator=(const NetStream&) = delete;
  ~NetStream();

  // One attempt per address in the given order, each within `attempt` and none past
  // `deadline`; when all fail, the last one's error.
  static std::expected<NetStream, NetError> connect(std::span<const NetAddress> addresses,
                                                    std::chrono::milliseconds attempt, NetClock::time_point deadline);
  // resolve_host, then connect.
  static std::expected<NetStream, NetError> open(std::string_view host, std::uint16_t port,
                                                 std::chrono::milliseconds attempt, NetClock::time_point deadline);

  // The handshake, done by the deadline, with the server's certificate checked against
  // the host: by IP address for a literal, else by name (sent as SNI too).
  std::expected<void, NetError> start_tls(std::string_view host, NetClock::time_point deadline);
  // Up to `size` bytes, waiting until the deadline for the first; 0 at the peer's close.
  std::expected<std::size_t, NetError> read_some(char* into, std::size_t size, NetClock::time_point deadline);
  // Every byte, or why not; the deadline bounds the whole write.
  std::expected<void, NetError> write_all(std::string_view bytes, NetClock::time_point deadline);

  bool is_open() const { return static_cast<bool>(m_fd); }
  bool is_tls() const { return m_ssl != nullptr; }
  // Whether the TLS layer holds decrypted bytes not read yet.
  bool has_pending() const;
  void close_notify_on_close(bool send) { m_close_notify = send; }

 private:
  explicit NetStream(UniqueFd fd) : m_fd(std::move(fd)) {}
  void free_tls();
  std::expected<void, NetError> wait(short events, NetClock::time_point deadline) const;

  UniqueFd m_fd;
  ssl_ctx_st* m_ctx = nullptr;
  ssl_st* m_ssl = nullptr;
  bool m_close_notify = false;
};

// The deadline `limit` from now.
inline NetClock::time_point net_deadline(std::chrono::milliseconds limit) { return NetClock::now() + limit; }

}  // namespace bm::system
