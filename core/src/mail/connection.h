#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/net_stream.h"

namespace bm::mail {

// How an account secures its connection to one server.
enum class MailTls { implicit, start_tls, plain };

// "implicit", "startTls" or "plain".
std::string_view mail_tls_text(MailTls tls);
std::optional<MailTls> mail_tls_from_text(std::string_view text);

// A blocking connection to a mail server, plain or under TLS, with its read buffer.
// Dropping it frees the TLS session without a close-notify and closes the socket.
class MailStream {
 public:
  MailStream(MailStream&& other) noexcept;
  MailStream& operator=(MailStream&& other) noexcept;
  MailStream(const MailStream&) = delete;
  MailStream& operator=(const MailStream&) = delete;
  ~MailStream();

  bool is_tls() const { return m_stream.is_tls(); }
  // Bytes received but not read yet.
  std::size_t buffered() const { return m_len - m_pos; }
  // The text every call fails with once a read bound gave the stream up; empty while usable.
  const std::string& given_up() const { return m_given_up; }

 private:
  friend class MailReadBound;
  struct Bound {
    std::chrono::steady_clock::time_point deadline;
    std::size_t bytes_left;
    std::string late;
    std::string over;
  };

  explicit MailStream(system::NetStream stream);
  // Refills an empty buffer; 0 at the end of the stream.
  std::expected<std::size_t, std::string> fill();
  std::expected<std::size_t, std::string> raw_read(char* into, std::size_t size);
  // Fails (and gives the stream up) when a bound's deadline has passed.
  std::expected<void, std::string> check_time();
  // Counts received bytes against every bound.
  std::expected<void, std::string> charge(std::size_t bytes);
  // The idle time-out from now, never past a bound's deadline.
  std::chrono::steady_clock::time_point next_deadline() const;
  // The text of a failed read or write: a bound's when its deadline passed.
  std::unexpected<std::string> net_failure(const system::NetError& error);
  std::unexpected<std::string> give_up(std::string why);

  friend std::expected<MailStream, std::string> mail_connect(std::string_view host, std::uint16_t port, MailTls tls);
  friend std::expected<MailStream, std::string> start_tls(MailStream stream, std::string_view host);
  friend std::expected<std::string, std::string> mail_read_line(MailStream& stream, std::size_t max_bytes);
  friend std::expected<std::string, std::string> mail_read_exact(MailStream& stream, std::size_t n);
  friend std::expected<void, std::string> mail_write_all(MailStream& stream, std::string_view bytes);

  system::NetStream m_stream;
  std::vector<char> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
  std::vector<Bound> m_bounds;
  std::string m_given_up;
};

// While it lives, the server may send at most `bytes` more and must be done within `time`:
// a read past either fails with `over` or `late`, inside a line as well as between lines,
// and the stream is given up (every later call fails with the same text), since it no
// longer stands at a reply boundary. Bounds nest; each one counts on its own.
class MailReadBound {
 public:
  MailReadBound(MailStream& stream, std::chrono::milliseconds time, std::size_t bytes, std::string late,
                std::string over);
  ~MailReadBound();
  MailReadBound(const MailReadBound&) = delete;
  MailReadBound& operator=(const MailReadBound&) = delete;

 private:
  MailStream& m_stream;
};

// Resolves, connects (15 s per address; the TLS handshake within 20 s) and, for implicit TLS, verifies the server's
// certificate against the system's roots and the host name.
std::expected<MailStream, std::string> mail_connect(std::string_view host, std::uint16_t port, MailTls tls);
// After the server accepted STARTTLS: anything already buffered is discarded.
std::expected<MailStream, std::string> start_tls(MailStream stream, std::string_view host);
// One line without its ending, at most max_bytes with the ending; invalid UTF-8 becomes U+FFFD.
std::expected<std::string, std::string> mail_read_line(MailStream& stream, std::size_t max_bytes);
// Exactly n bytes (an IMAP literal).
std::expected<std::string, std::string> mail_read_exact(MailStream& stream, std::size_t n);
std::expected<void, std::string> mail_write_all(MailStream& stream, std::string_view bytes);

}  // namespace bm::mail
