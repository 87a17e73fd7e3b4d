#include "bot/web_fetch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "system/text.h"
#include "system/text_scan.h"
#include "system/url.h"

namespace bm::bot {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(15);
constexpr int kRequests = 6;
constexpr std::size_t kReadBuffer = 32768;
constexpr std::uint64_t kWaitLimit = 86400;

std::string ssl_error_text() {
  unsigned long code = ERR_get_error();
  if (!code) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

timeval as_timeval(Clock::duration left) {
  auto micros = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 1000);
  return timeval{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

// One hop's connection: the socket, the TLS layer over it when https, the deadline of
// the whole call, and the read buffer.
class Connection {
 public:
  explicit Connection(Clock::time_point deadline) : m_deadline(deadline) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (m_ssl) {
      SSL_shutdown(m_ssl);
      SSL_free(m_ssl);
    }
    if (m_ctx) SSL_CTX_free(m_ctx);
    if (m_fd >= 0) ::close(m_fd);
  }

  std::optional<std::string> connect(const std::string& host, std::uint16_t port,
                                     const std::vector<SocketAddress>& addresses) {
    std::string last = "no address";
    for (const auto& address : addresses) {
      auto left = m_deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        last = std::strerror(ETIMEDOUT);
        break;
      }
      int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) {
        last = std::strerror(errno);
        continue;
      }
      int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
      if (rc != 0 && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        int ready;
        do ready = ::poll(&waiting, 1, static_cast<int>(std::clamp<std::int64_t>(millis, 1, 15000)));
        while (ready < 0 && errno == EINTR);
        int error = ETIMEDOUT;
        if (ready > 0) {
          socklen_t size = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
        rc = error == 0 ? 0 : -1;
        errno = error;
      }
      if (rc != 0) {
        last = std::strerror(errno);
        ::close(fd);
        continue;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      m_fd = fd;
      return std::nullopt;
    }
    return fmt::format("connect {}:{}: {}", host, port, last);
  }

  std::optional<std::string> set_timeouts() {
    timeval left = as_timeval(m_deadline - Clock::now());
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &left, sizeof left) != 0 ||
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &left, sizeof left) != 0)
      return std::string(std::strerror(errno));
    return std::nullopt;
  }

  std::optional<std::string> start_tls(const std::string& host) {
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) return fmt::format("TLS: {}", ssl_error_text());
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // Servers that close without a close_notify still end the body.
    SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) return fmt::format("TLS: {}", ssl_error_text());
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) return fmt::format("TLS: {}", ssl_error_text());
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    bool literal = agent::ip_from_text(bare).has_value();
    if (literal) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), bare.c_str()) != 1)
        return fmt::format("TLS: {}", ssl_error_text());
    } else if (SSL_set_tlsext_host_name(m_ssl, bare.c_str()) != 1 || SSL_set1_host(m_ssl, bare.c_str()) != 1) {
      return fmt::format("TLS: {}", ssl_error_text());
    }
    if (SSL_connect(m_ssl) != 1) {
      long verify = SSL_get_verify_result(m_ssl);
      std::string why = verify != X509_V_OK ? std::string(X509_verify_cert_error_string(verify)) : ssl_error_text();
      ERR_clear_error();
      return fmt::format("TLS handshake {}: {}", host, why);
    }
    return std::nullopt;
  }

  // Every byte of the text, or why not.
  std::optional<std::string> write_all(std::string_view text) {
    while (!text.empty()) {
      long wrote;
      if (m_ssl) {
        wrote = SSL_write(m_ssl, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 1 << 30)));
        if (wrote <= 0) return SSL_get_error(m_ssl, static_cast<int>(wrote)) == SSL_ERROR_SYSCALL && errno
                                   ? std::string(std::strerror(errno))
                                   : ssl_error_text();
      } else {
        wrote = ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return std::string(std::strerror(errno));
      }
      if (wrote == 0) return std::string("failed to write whole buffer");
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return std::nullopt;
  }

  // Up to `max` bytes from the buffer, filling it first when empty; 0 at the end.
  std::expected<std::size_t, std::string> read(char* out, std::size_t max) {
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

 private:
  // deadline_read: every read from the network waits at most for the time left.
  std::expected<std::size_t, std::string> fill() {
    while (true) {
      auto left = m_deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::unexpected(std::string("timed out"));
      timeval wait = as_timeval(left);
      (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      long got;
      if (m_ssl) {
        got = SSL_read(m_ssl, m_buffer.data(), static_cast<int>(m_buffer.size()));
        if (got <= 0) {
          int kind = SSL_get_error(m_ssl, static_cast<int>(got));
          if (kind == SSL_ERROR_ZERO_RETURN) got = 0;
          else if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
          else if (kind == SSL_ERROR_SYSCALL && errno) return std::unexpected(std::string(std::strerror(errno)));
          else if (kind == SSL_ERROR_SYSCALL) got = 0;
          else return std::unexpected(ssl_error_text());
        }
      } else {
        got = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
      }
      m_start = 0;
      m_end = static_cast<std::size_t>(got);
      return m_end;
    }
  }

  Clock::time_point m_deadline;
  int m_fd = -1;
  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
  std::array<char, kReadBuffer> m_buffer{};
  std::size_t m_start = 0, m_end = 0;
};

// One head line, counted against the head limit shared by the status and header lines.
std::expected<std::string, std::string> read_header_line(Connection& connection, std::size_t& count) {
  std::size_t max = count > kFetchHeadLimit ? 1 : kFetchHeadLimit - count + 1;
  auto line = connection.read_until_feed(max);
  if (!line) return std::unexpected("read: " + line.error());
  if (!system::is_valid_utf8(*line)) return std::unexpected(std::string("read: stream did not contain valid UTF-8"));
  if (line->empty()) return std::unexpected(std::string("connection closed before the headers ended"));
  if (count + line->size() > kFetchHeadLimit) return std::unexpected(std::string("headers too long"));
  count += line->size();
  return line;
}

// Exactly n bytes appended, or fewer when the stream ends.
std::optional<std::string> read_bytes(Connection& connection, std::size_t n, std::string& out, bool exact) {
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
  for (const auto& [key, value] : head)
    if (key == name) return value;
  return std::nullopt;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::uint16_t effective_port(const system::Url& url) {
  return url.port.value_or(url.scheme == "https" ? 443 : 80);
}

// A Location joined to the URL it came from (absolute, scheme-relative, absolute path,
// query, fragment or relative path).
std::optional<system::Url> resolve_location(const system::Url& base, std::string_view location) {
  std::string_view text = system::trim(location);
  std::size_t colon = text.find(':');
  bool has_scheme = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  for (std::size_t i = 0; has_scheme && i < colon; ++i) {
    char c = text[i];
    has_scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (has_scheme) return system::parse_url(text);
  std::string authority = base.host.value_or("") + (base.port ? fmt::format(":{}", *base.port) : "");
  std::string origin = base.scheme + "://" + authority;
  std::string joined;
  if (text.starts_with("//")) joined = base.scheme + ":" + std::string(text);
  else if (text.starts_with('/')) joined = origin + std::string(text);
  else if (text.starts_with('?')) joined = origin + base.path + std::string(text);
  else if (text.starts_with('#') || text.empty()) joined = origin + base.path + (base.query ? "?" + *base.query : "") + std::string(text);
  else joined = origin + base.path.substr(0, base.path.rfind('/') + 1) + std::string(text);
  return system::parse_url(joined);
}

std::int64_t now_unix_seconds() {
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!(now >= 0)) return 0;
  if (now >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(now);
}

std::uint64_t bounded_wait(std::int64_t seconds) {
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
  if (encoding && system::to_lower_ascii(*encoding).find("chunked") != std::string::npos) {
    while (true) {
      std::size_t count = 0;
      auto line = read_header_line(connection, count);
      if (!line) return FetchFailed{"chunk: " + line.error()};
      std::string_view size_text = system::trim(*line);
      size_text = size_text.substr(0, size_text.find(';'));
      std::uint64_t size = 0;
      auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
      if (size_text.empty() || error != std::errc() || end != size_text.data() + size_text.size())
        return FetchFailed{"bad chunk size"};
      if (size == 0) break;
      std::uint64_t room = kFetchBodyLimit - body.size();
      std::size_t take = static_cast<std::size_t>(std::min(size, room));
      if (auto failed = read_bytes(connection, take, body, true)) return FetchFailed{"read chunk: " + *failed};
      if (take < size) break;
      std::string end_of_chunk;
      if (auto failed = read_bytes(connection, 2, end_of_chunk, true)) return FetchFailed{"read chunk end: " + *failed};
      if (body.size() >= kFetchBodyLimit) break;
    }
    return page;
  }
  std::size_t limit = kFetchBodyLimit;
  if (auto length = header_of(head, "content-length")) {
    std::string_view digits = *length;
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
    if (auto seconds = system::parse_plus_unsigned<std::uint64_t>(text)) {
      first = std::clamp<std::uint64_t>(*seconds, 1, kWaitLimit);
    } else if (auto millis = mail::parse_mail_date(text)) {
      first = bounded_wait(*millis / 1000 - now);
    }
  }
  if (ratelimit_reset)
    if (auto reset = system::parse_signed_decimal<std::int64_t>(system::trim(*ratelimit_reset)))
      second = bounded_wait(*reset > now ? *reset - now : 0);
  if (first && second) return std::max(*first, *second);
  return first ? first : second;
}

FetchResult http_fetch(std::string_view address, const std::optional<std::string>& etag,
                       const std::optional<std::string>& last_modified, std::string_view accept,
                       const FetchHeaders& extra_headers) {
  const auto deadline = Clock::now() + kDeadline;
  auto parsed = system::parse_url(address);
  if (!parsed) return FetchFailed{"bad address: not an absolute URL"};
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
    auto addresses = resolve_public_addresses(host, port, loopback);
    if (!addresses) return FetchFailed{addresses.error()};
    Connection connection(deadline);
    if (auto failed = connection.connect(host, port, *addresses)) return FetchFailed{*failed};
    if (auto failed = connection.set_timeouts()) return FetchFailed{*failed};
    if (url.scheme == "https")
      if (auto failed = connection.start_tls(host)) return FetchFailed{*failed};

    std::string target = (url.path.empty() ? std::string("/") : url.path) + (url.query ? "?" + *url.query : "");
    std::string host_value = host + (url.port ? fmt::format(":{}", *url.port) : "");
    std::string text = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Brindlemor-Bot/1\r\nAccept: {}\r\nAccept-Encoding: identity\r\n"
        "Connection: close\r\n",
        target, host_value, accept);
    bool same_origin = url.scheme == first.scheme && system::to_lower_ascii(host) == system::to_lower_ascii(first_host) &&
                       port == effective_port(first);
    if (same_origin)
      for (const auto& [name, value] : extra_headers) {
        if (name.find_first_of("\r\n:") != std::string::npos || has_line_break(value)) continue;
        text += fmt::format("{}: {}\r\n", name, value);
      }
    if (etag && !has_line_break(*etag)) text += fmt::format("If-None-Match: {}\r\n", *etag);
    if (last_modified && !has_line_break(*last_modified)) text += fmt::format("If-Modified-Since: {}\r\n", *last_modified);
    text += "\r\n";
    if (auto failed = connection.write_all(text)) return FetchFailed{"send: " + *failed};

    std::size_t count = 0;
    auto status_line = read_header_line(connection, count);
    if (!status_line) return FetchFailed{status_line.error()};
    auto words = system::white_space_words(*status_line);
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
        if (request == kRequests) return FetchFailed{"too many redirects"};
        url = *next;
        continue;
      }
      case 304:
        return FetchNotModified{header_of(head, "etag"), header_of(head, "last-modified")};
      default:
        break;
    }
    if (*status >= 200 && *status <= 299) return read_body(connection, head);
    return FetchStatus{*status, parse_retry_after(header_of(head, "retry-after"), header_of(head, "x-ratelimit-reset"),
                                                  now_unix_seconds())};
  }
}

}  // namespace bm::bot
