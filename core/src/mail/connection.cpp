/*
 * Exchanges lines and byte blocks with a mail server over one blocking connection, in clear text
 * or under TLS. mail_connect builds the stream; the read functions drain m_buffer first and then
 * go through raw_read, which checks the deadlines, reads, and charges the bytes to the active
 * bounds. MailReadBound objects push those bounds and pop them when they end. Once a bound is
 * broken, give_up stores its text and later reads and writes fail with it. For STARTTLS the caller
 * connects, gets the command accepted, and then passes the stream through start_tls.
 */
#include "mail/connection.h"

#include <optional>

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

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectTimeout{15000};
constexpr std::chrono::milliseconds kIoTimeout{20000};

// The TLS library's words, with the certificate's verdict when that was the reason.
std::string handshake_text(const system::NetError& error) {
  if (error.verify.empty()) return error.text;
  return fmt::format("{} ({})", error.text, error.verify);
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

// Matches the exact spelling mail_tls_text writes, case included; any other text gives nothing, so
// the caller decides on the default.
std::optional<MailTls> mail_tls_from_text(std::string_view text) {
  if (text == "implicit") return MailTls::implicit;
  if (text == "startTls") return MailTls::start_tls;
  if (text == "plain") return MailTls::plain;
  return std::nullopt;
}

MailStream::MailStream(system::NetStream stream) : m_stream(std::move(stream)), m_buffer(kBufferSize) {}

// Positions are zeroed in the source because its buffer is gone; buffered() there then answers 0
// instead of counting bytes it no longer holds.
MailStream::MailStream(MailStream&& other) noexcept
    : m_stream(std::move(other.m_stream)),
      m_buffer(std::move(other.m_buffer)),
      m_pos(std::exchange(other.m_pos, 0)),
      m_len(std::exchange(other.m_len, 0)),
      m_bounds(std::move(other.m_bounds)),
      m_given_up(std::move(other.m_given_up)) {}

MailStream& MailStream::operator=(MailStream&& other) noexcept {
  if (this != &other) {
    m_stream = std::move(other.m_stream);
    m_buffer = std::move(other.m_buffer);
    m_pos = std::exchange(other.m_pos, 0);
    m_len = std::exchange(other.m_len, 0);
    m_bounds = std::move(other.m_bounds);
    m_given_up = std::move(other.m_given_up);
  }
  return *this;
}

// No close-notify: the socket is closed right after.
MailStream::~MailStream() = default;

// The first reason wins: a later call returns the stored text and ignores its own. The buffer is
// left with size zero, so callers must test m_given_up before reading again, as check_time does.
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

// Each nested bound pays for the same bytes. If a later one fails, the earlier ones have already
// been reduced, which does not matter as the stream is given up.
std::expected<void, std::string> MailStream::charge(std::size_t bytes) {
  for (Bound& bound : m_bounds) {
    if (bytes > bound.bytes_left) return give_up(bound.over);
    bound.bytes_left -= bytes;
  }
  return {};
}

// With 5 s left on a bound the wait is 5 s; with 60 s left it is the 20 s idle limit.
Clock::time_point MailStream::next_deadline() const {
  auto until = Clock::now() + kIoTimeout;
  for (const Bound& bound : m_bounds) until = std::min(until, bound.deadline);
  return until;
}

// A time-out can come from the idle limit or from a bound. check_time tells them apart: a passed
// deadline gives the stream up with the bound's text, otherwise the network error is returned and
// the stream is not marked.
std::unexpected<std::string> MailStream::net_failure(const system::NetError& error) {
  if (error.fault == system::NetFault::timed_out)
    if (auto in_time = check_time(); !in_time) return std::unexpected(in_time.error());
  return std::unexpected(error.text);
}

std::expected<std::size_t, std::string> MailStream::raw_read(char* into, std::size_t size) {
  if (auto in_time = check_time(); !in_time) return std::unexpected(in_time.error());
  auto got = m_stream.read_some(into, size, next_deadline());
  if (!got) return net_failure(got.error());
  // Bytes are charged after they arrive, so the read that crosses a limit has already filled the
  // buffer; its data is dropped with the error.
  if (auto counted = charge(*got); !counted) return std::unexpected(counted.error());
  return *got;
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
  auto addresses = system::resolve_host(host, port);
  if (!addresses) return std::unexpected(fmt::format("Could not resolve {}:{}: {}", host, port, addresses.error().text));
  auto stream = system::NetStream::connect(*addresses, kConnectTimeout, Clock::time_point::max());
  if (!stream) return std::unexpected(fmt::format("Could not connect to {}:{}: {}", host, port, stream.error().text));
  // For start_tls and plain the stream is returned unencrypted; the upgrade is a separate call to
  // start_tls.
  if (tls == MailTls::implicit) {
    // The whole handshake gets what one read may take, so a server cannot drip it out.
    if (auto secured = stream->start_tls(host, Clock::now() + kIoTimeout); !secured)
      return std::unexpected(fmt::format("TLS handshake with {}:{} failed: {}", host, port, handshake_text(secured.error())));
  }
  return MailStream(std::move(*stream));
}

// Takes the stream by value, so a failed handshake also drops the connection and the caller cannot
// go on in clear text. A stream already under TLS comes back without a second handshake.
std::expected<MailStream, std::string> start_tls(MailStream stream, std::string_view host_view) {
  // Whatever the server sent after its STARTTLS reply is not protocol data.
  stream.m_buffer.assign(kBufferSize, 0);
  stream.m_pos = 0;
  stream.m_len = 0;
  if (stream.is_tls()) return stream;
  std::string host(host_view);
  if (auto secured = stream.m_stream.start_tls(host, Clock::now() + kIoTimeout); !secured)
    return std::unexpected(fmt::format("STARTTLS handshake with {} failed: {}", host, handshake_text(secured.error())));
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
    // One byte beyond the limit is allowed in, to tell a line that fits from one too long. With
    // max_bytes 10, a newline as the tenth byte passes, while an eleventh byte makes consumed 11
    // and fails.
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
  // Counts raw bytes rather than the text, so an empty line (two bytes, CR LF) is not taken for a
  // closed connection. An unfinished last line before the end of the stream is returned as a line.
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
  // Buffered bytes were charged on arrival, so just the rest is compared. With n 5000, 1000 unread
  // and 3000 left on a bound, 4000 exceeds 3000 and the stream is given up.
  for (const MailStream::Bound& bound : stream.m_bounds)
    if (n > unread && n - unread > bound.bytes_left) return stream.give_up(bound.over);
  std::string bytes(n, '\0');
  std::size_t filled = std::min(n, unread);
  std::memcpy(bytes.data(), stream.m_buffer.data() + stream.m_pos, filled);
  stream.m_pos += filled;
  // Reads straight into the result and asks for no more than is missing, so whatever follows the
  // block stays unread for the next call.
  while (filled < n) {
    auto got = stream.raw_read(bytes.data() + filled, n - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    filled += *got;
  }
  return bytes;
}

// Sent bytes are not charged to the bounds, but a bound's deadline still shortens the wait through
// next_deadline.
std::expected<void, std::string> mail_write_all(MailStream& stream, std::string_view bytes) {
  if (!stream.m_given_up.empty()) return std::unexpected(stream.m_given_up);
  if (auto wrote = stream.m_stream.write_all(bytes, stream.next_deadline()); !wrote)
    return stream.net_failure(wrote.error());
  return {};
}

MailReadBound::MailReadBound(MailStream& stream, std::chrono::milliseconds time, std::size_t bytes, std::string late,
                             std::string over)
    : m_stream(stream) {
  m_stream.m_bounds.push_back({Clock::now() + time, bytes, std::move(late), std::move(over)});
}

// Removes the newest bound, so nested ones must end in reverse order of creation. The stream must
// not be moved meanwhile: its bounds move along, and this reference would still point at the old
// object.
MailReadBound::~MailReadBound() {
  if (!m_stream.m_bounds.empty()) m_stream.m_bounds.pop_back();
}

}  // namespace bm::mail
