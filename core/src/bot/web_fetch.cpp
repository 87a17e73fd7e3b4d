/*
 * Performs one HTTP GET over its own connection, follows redirects and returns a page, "not
 * modified", another status with a suggested wait, or a failure text. http_fetch runs the hops in
 * a loop; each one resolves and checks its host, opens a fresh Connection, sends the request and
 * parses the head. One deadline covers all hops. read_body then reads a 2xx answer up to the body
 * limit, and parse_retry_after turns the server's wait headers into seconds.
 */
#include "bot/web_fetch.h"

#include <fmt/format.h>

#include <optional>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <expected>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "agent/address_check.h"
#include "bot/watch_url.h"
#include "bot/web_guard.h"
#include "mail/headers.h"
#include "system/chunked_body.h"
#include "system/net_stream.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/url.h"

namespace bm::bot {
namespace {

using Clock = std::chrono::steady_clock;
// For the whole call, redirects included, not for each hop.
constexpr auto kDeadline = std::chrono::seconds(15);
// The first request plus at most five redirects.
constexpr int kRequests = 6;
constexpr std::size_t kReadBuffer = 32768;
// One day in seconds, the longest wait a server can ask for.
constexpr std::uint64_t kWaitLimit = 86400;

// One hop's connection: the stream, the deadline of the whole call, and the read buffer.
class Connection {
 public:
  // Call connect() first, then start_tls() for https, and only then write or read.
  explicit Connection(Clock::time_point deadline) : m_deadline(deadline) {}

  std::optional<std::string> connect(const std::string& host, std::uint16_t port,
                                     const std::vector<SocketAddress>& addresses) {
    std::vector<system::NetAddress> checked;
    checked.reserve(addresses.size());
    for (const auto& address : addresses) checked.push_back({address.storage, address.length});
    // Only the addresses the guard passed are ever connected to.
    auto stream = system::NetStream::connect(checked, kDeadline, m_deadline);
    if (!stream) return fmt::format("connect {}:{}: {}", host, port, stream.error().text);
    m_stream = std::move(*stream);
    m_stream.close_notify_on_close(true);
    return std::nullopt;
  }

  std::optional<std::string> start_tls(const std::string& host) {
    if (auto secured = m_stream.start_tls(host, m_deadline); !secured) {
      const system::NetError& why = secured.error();
      // The certificate check's own reason is preferred when there is one.
      return fmt::format("TLS handshake {}: {}", host, why.verify.empty() ? why.text : why.verify);
    }
    return std::nullopt;
  }

  // Every byte of the text, or why not.
  std::optional<std::string> write_all(std::string_view text) {
    if (auto wrote = m_stream.write_all(text, m_deadline); !wrote) return wrote.error().text;
    return std::nullopt;
  }

  // The bytes received and not used yet; fill() when empty.
  std::string_view buffered() const { return std::string_view(m_buffer.data() + m_start, m_end - m_start); }
  void consume(std::size_t n) { m_start += std::min(n, m_end - m_start); }

  // Up to `max` bytes from the buffer, filling it first when empty; 0 at the end.
  std::expected<std::size_t, std::string> read(char* out, std::size_t max) {
    // May return fewer than `max` bytes even though more are to come, so callers loop until they
    // have enough or get 0.
    if (m_start == m_end) {
      auto filled = fill();
      if (!filled) return std::unexpected(filled.error());
      if (*filled == 0) return 0;
    }
    std::size_t n = std::min(max, m_end - m_start);
    std::memcpy(out, m_buffer.data() + m_start, n);
    m_start += n;
    return n;
  }
  // Bytes up to and including the next line feed, at most `max`.
  std::expected<std::string, std::string> read_until_feed(std::size_t max) {
    // A line can span several fills. It comes back without its line feed when `max` is reached or
    // the stream ends first, and empty only at the end of the stream (or for a `max` of 0).
    std::string line;
    while (line.size() < max) {
      if (m_start == m_end) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (*filled == 0) break;
      }
      std::size_t room = std::min(max - line.size(), m_end - m_start);
      const char* from = m_buffer.data() + m_start;
      const char* feed = static_cast<const char*>(std::memchr(from, '\n', room));
      std::size_t take = feed ? static_cast<std::size_t>(feed - from) + 1 : room;
      line.append(from, take);
      m_start += take;
      if (feed) break;
    }
    return line;
  }

  // deadline_read: every read from the network waits at most for the time left.
  std::expected<std::size_t, std::string> fill() {
    // Call only when the buffer is used up: new bytes are written from its start, and unread ones
    // would be lost.
    if (m_deadline <= Clock::now()) return std::unexpected(std::string("timed out"));
    auto got = m_stream.read_some(m_buffer.data(), m_buffer.size(), m_deadline);
    if (!got) return std::unexpected(got.error().text);
    m_start = 0;
    m_end = *got;
    return m_end;
  }

 private:
  Clock::time_point m_deadline;
  system::NetStream m_stream;
  std::array<char, kReadBuffer> m_buffer{};
  std::size_t m_start = 0, m_end = 0;
};

// One head line, counted against the head limit shared by the status and header lines.
std::expected<std::string, std::string> read_header_line(Connection& connection, std::size_t& count) {
  // Asks for one byte more than is left so that an overlong line shows itself: with 10 bytes left,
  // up to 11 are read, and getting 11 fails below. Without the extra byte a cut line would pass
  // for a whole one. The first case keeps the unsigned subtraction from wrapping.
  std::size_t max = count > kFetchHeadLimit ? 1 : kFetchHeadLimit - count + 1;
  auto line = connection.read_until_feed(max);
  if (!line) return std::unexpected("read: " + line.error());
  if (!system::is_valid_utf8(*line)) return std::unexpected(std::string("read: stream did not contain valid UTF-8"));
  // A blank header line still holds its line feed, so an empty result means the stream has ended.
  if (line->empty()) return std::unexpected(std::string("connection closed before the headers ended"));
  if (count + line->size() > kFetchHeadLimit) return std::unexpected(std::string("headers too long"));
  count += line->size();
  return line;
}

// Exactly n bytes appended, or fewer when the stream ends.
std::optional<std::string> read_bytes(Connection& connection, std::size_t n, std::string& out, bool exact) {
  // With `exact` false an early end of the stream is no error, and what has arrived stays in
  // `out`.
  char chunk[kReadBuffer];
  while (n > 0) {
    auto got = connection.read(chunk, std::min(n, sizeof chunk));
    if (!got) return got.error();
    if (*got == 0) return exact ? std::optional<std::string>("failed to fill whole buffer") : std::nullopt;
    out.append(chunk, *got);
    n -= *got;
  }
  return std::nullopt;
}

using Head = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> header_of(const Head& head, std::string_view name) {
  // The first of repeated headers wins. Names were stored in lower case, so `name` must be given
  // in lower case too.
  for (const auto& [key, value] : head)
    if (key == name) return value;
  return std::nullopt;
}

// A line break inside a value would end its header and start another in the request, so such
// values are left out.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::uint16_t effective_port(const system::Url& url) {
  return url.port.value_or(url.scheme == "https" ? 443 : 80);
}

// A Location joined to the URL it came from (absolute, scheme-relative, absolute path,
// query, fragment or relative path).
std::optional<system::Url> resolve_location(const system::Url& base, std::string_view location) {
  std::string_view text = system::trim(location);
  std::size_t colon = text.find(':');
  // A colon alone does not make a scheme: what precedes it must start with a letter and hold only
  // scheme characters. "page?x=a:b" fails at the "?" and is taken as a relative path.
  bool has_scheme = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  for (std::size_t i = 0; has_scheme && i < colon; ++i) {
    char c = text[i];
    has_scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (has_scheme) return system::parse_url(text);
  // Rebuilt from host and explicit port only, so user information in the base URL is not carried
  // along.
  std::string authority = base.host.value_or("") + (base.port ? fmt::format(":{}", *base.port) : "");
  std::string origin = base.scheme + "://" + authority;
  std::string joined;
  // "//" must be tested before "/", or a host would be read as a path. A query replaces the old
  // one, while a fragment or empty text keeps it. A relative path replaces what follows the last
  // slash: "c" against "/a/b" gives "/a/c".
  if (text.starts_with("//")) joined = base.scheme + ":" + std::string(text);
  else if (text.starts_with('/')) joined = origin + std::string(text);
  else if (text.starts_with('?')) joined = origin + base.path + std::string(text);
  else if (text.starts_with('#') || text.empty()) joined = origin + base.path + (base.query ? "?" + *base.query : "") + std::string(text);
  else joined = origin + base.path.substr(0, base.path.rfind('/') + 1) + std::string(text);
  return system::parse_url(joined);
}

std::int64_t now_unix_seconds() {
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Written as a negation so that NaN also gives 0; the upper check keeps the cast within the
  // range of int64.
  if (!(now >= 0)) return 0;
  if (now >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(now);
}

std::uint64_t bounded_wait(std::int64_t seconds) {
  // Zero and negative waits, such as from a date already past, become 1 second, which also makes
  // the unsigned cast below valid.
  if (seconds < 2) return 1;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(seconds), kWaitLimit);
}

FetchResult read_body(Connection& connection, const Head& head) {
  FetchPage page;
  page.content_type = header_of(head, "content-type").value_or("");
  page.etag = header_of(head, "etag");
  page.last_modified = header_of(head, "last-modified");
  std::string& body = page.body;
  auto encoding = header_of(head, "transfer-encoding");
  // Chunked coding is looked at first, and a Content-Length sent along with it is ignored.
  if (encoding && system::to_lower_ascii(*encoding).find("chunked") != std::string::npos) {
    // The body stops at its limit without an error; trailers are not read.
    system::ChunkedDecoder decoder(kFetchBodyLimit, system::ChunkedDecoder::AtLimit::cut);
    while (decoder.end() == system::ChunkedEnd::more) {
      if (connection.buffered().empty()) {
        auto filled = connection.fill();
        // The error's wording depends on where in a chunk the decoder stands, so the phase is read
        // before the result is checked.
        std::string_view step = decoder.phase() == system::ChunkedPhase::size_line ? "chunk: "
                                : decoder.phase() == system::ChunkedPhase::data ? "read chunk: "
                                                                               : "read chunk end: ";
        if (!filled) return FetchFailed{std::string(step) + (step == "chunk: " ? "read: " : "") + filled.error()};
        if (*filled == 0) {
          if (decoder.phase() == system::ChunkedPhase::size_line)
            return FetchFailed{"chunk: connection closed before the headers ended"};
          return FetchFailed{std::string(step) + "failed to fill whole buffer"};
        }
      }
      // The decoder reports how many bytes it used, and only those are consumed.
      connection.consume(decoder.feed(connection.buffered()));
    }
    if (decoder.end() == system::ChunkedEnd::bad_size) return FetchFailed{"bad chunk size"};
    body = decoder.take_body();
    return page;
  }
  std::size_t limit = kFetchBodyLimit;
  if (auto length = header_of(head, "content-length")) {
    std::string_view digits = *length;
    // from_chars stops at the first non-digit and would read "12, 12" as 12, so all characters are
    // checked. A malformed, overflowing or too large length leaves the limit as it is, and the
    // body then runs until the server closes or the limit is reached.
    bool plain = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (plain && error == std::errc() && value < kFetchBodyLimit) limit = static_cast<std::size_t>(value);
  }
  if (auto failed = read_bytes(connection, limit, body, false)) return FetchFailed{"read body: " + *failed};
  return page;
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& retry_after,
                                               const std::optional<std::string>& ratelimit_reset, std::int64_t now) {
  std::optional<std::uint64_t> first, second;
  if (retry_after) {
    std::string_view text = system::trim(*retry_after);
    // Retry-After is either a number of seconds or a date. A 0 becomes 1, and a date 90 s ahead
    // gives 90.
    if (auto seconds = system::parse_plus_unsigned<std::uint64_t>(text)) {
      first = std::clamp<std::uint64_t>(*seconds, 1, kWaitLimit);
    } else if (auto millis = mail::parse_mail_date(text)) {
      first = bounded_wait(*millis / 1000 - now);
    }
  }
  if (ratelimit_reset)
    if (auto reset = system::parse_signed_decimal<std::int64_t>(system::trim(*ratelimit_reset)))
      second = bounded_wait(*reset > now ? *reset - now : 0);
  // The longer wait satisfies both headers: 60 and 120 give 120.
  if (first && second) return std::max(*first, *second);
  return first ? first : second;
}

FetchResult http_fetch(std::string_view address, const std::optional<std::string>& etag,
                       const std::optional<std::string>& last_modified, std::string_view accept,
                       const FetchHeaders& extra_headers) {
  const auto deadline = Clock::now() + kDeadline;
  auto parsed = system::parse_url(address);
  if (!parsed) return FetchFailed{"bad address: not an absolute URL"};
  // Kept unchanged through the redirects: the loopback decision and the extra headers depend on
  // where the call began.
  const system::Url first = *parsed;
  const std::string first_host = first.host.value_or("");
  system::Url url = first;
  for (int request = 1;; ++request) {
    if (url.scheme != "http" && url.scheme != "https") return FetchFailed{fmt::format("refused {} redirect", url.scheme)};
    std::string host = url.host.value_or("");
    bool loopback = loopback_allowed(first_host, host);
    if (host.empty()) return FetchFailed{"no host"};
    std::uint16_t port = effective_port(url);
    if (Clock::now() >= deadline) return FetchFailed{"timed out"};
    // Done anew at each hop, so a redirect's host meets the same check as the first. The
    // connection uses this very list and does not look the name up again.
    auto addresses = resolve_public_addresses(host, port, loopback);
    if (!addresses) return FetchFailed{addresses.error()};
    Connection connection(deadline);
    if (auto failed = connection.connect(host, port, *addresses)) return FetchFailed{*failed};
    if (url.scheme == "https")
      if (auto failed = connection.start_tls(host)) return FetchFailed{*failed};

    std::string target = (url.path.empty() ? std::string("/") : url.path) + (url.query ? "?" + *url.query : "");
    std::string host_value = host + (url.port ? fmt::format(":{}", *url.port) : "");
    // Asking for "identity" matters because nothing here decompresses a body, and "close" lets the
    // end of the stream mark the end of a body without a length.
    std::string text = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Brindlemor-Bot/1\r\nAccept: {}\r\nAccept-Encoding: identity\r\n"
        "Connection: close\r\n",
        target, host_value, accept);
    // Ports are compared after defaults are filled in, so https with no port equals https with
    // 443. Extra headers meant for the first origin are not passed on to another.
    bool same_origin = url.scheme == first.scheme && system::to_lower_ascii(host) == system::to_lower_ascii(first_host) &&
                       port == effective_port(first);
    if (same_origin)
      for (const auto& [name, value] : extra_headers) {
        // A header that would break the request's lines is skipped and the request still goes out.
        if (name.find_first_of("\r\n:") != std::string::npos || has_line_break(value)) continue;
        text += fmt::format("{}: {}\r\n", name, value);
      }
    // Sent at each hop, since the page that gave these values may sit behind a redirect.
    if (etag && !has_line_break(*etag)) text += fmt::format("If-None-Match: {}\r\n", *etag);
    if (last_modified && !has_line_break(*last_modified)) text += fmt::format("If-Modified-Since: {}\r\n", *last_modified);
    text += "\r\n";
    if (auto failed = connection.write_all(text)) return FetchFailed{"send: " + *failed};

    // Starts at 0 for each hop; the status line and all header lines share the one limit.
    std::size_t count = 0;
    auto status_line = read_header_line(connection, count);
    if (!status_line) return FetchFailed{status_line.error()};
    auto words = system::white_space_words(*status_line);
    // The second word is the code, so "HTTP/1.1 200 OK" gives 200; the reason text is not used.
    auto status = words.size() >= 2 ? system::parse_plus_unsigned<std::uint16_t>(words[1]) : std::nullopt;
    if (!status) return FetchFailed{fmt::format("malformed status line: {}", system::trim(*status_line))};
    Head head;
    while (true) {
      auto line = read_header_line(connection, count);
      if (!line) return FetchFailed{line.error()};
      std::string_view body = *line;
      while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
      if (body.empty()) break;
      std::size_t colon = body.find(':');
      // A line without a colon is passed over rather than failing the whole answer.
      if (colon == std::string_view::npos) continue;
      head.emplace_back(system::to_lower_ascii(system::trim(body.substr(0, colon))),
                        std::string(system::trim(body.substr(colon + 1))));
    }
    switch (*status) {
      case 301: case 302: case 303: case 307: case 308: {
        auto location = header_of(head, "location");
        if (!location) return FetchFailed{fmt::format("HTTP {} without Location", *status)};
        auto next = resolve_location(url, *location);
        if (!next)
          return FetchFailed{fmt::format("bad redirect to {}: not a valid URL", normalize_watch_url(*location))};
        // Tested only once another redirect arrives, so a sixth request that brings a page still
        // succeeds.
        if (request == kRequests) return FetchFailed{"too many redirects"};
        url = *next;
        // Continues the request loop, not the switch; this hop's connection is destroyed and its
        // body stays unread.
        continue;
      }
      case 304:
        return FetchNotModified{header_of(head, "etag"), header_of(head, "last-modified")};
      default:
        break;
    }
    if (*status >= 200 && *status <= 299) return read_body(connection, head);
    // Any other status is a result rather than a failure: its body is not read, and the wait is
    // empty if neither header gives one.
    return FetchStatus{*status, parse_retry_after(header_of(head, "retry-after"), header_of(head, "x-ratelimit-reset"),
                                                  now_unix_seconds())};
  }
}

}  // namespace bm::bot
