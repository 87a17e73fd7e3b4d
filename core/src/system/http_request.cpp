#include "system/http_request.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cerrno>
#include <cstring>
#include <memory>

#include "system/text.h"
#include "system/unique_fd.h"
#include "system/url.h"

namespace bm::system {
namespace {

std::string tls_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return "unknown TLS error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

bool has_line_bytes(std::string_view text) { return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos; }

timeval as_timeval(std::chrono::milliseconds limit) {
  auto ms = std::max<std::int64_t>(limit.count(), 1);
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// One connect attempt per resolved address, in the resolver's order; the last error wins.
std::expected<UniqueFd, std::string> connect_to(const std::string& host, std::uint16_t port,
                                                std::chrono::milliseconds limit) {
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0)
    return std::unexpected(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  if (!found) return std::unexpected(std::string("no resolved address"));
  std::string last = "no resolved address";
  for (addrinfo* at = found; at; at = at->ai_next) {
    UniqueFd fd(::socket(at->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
      last = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd.get(), at->ai_addr, at->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd waiting{fd.get(), POLLOUT, 0};
      int ready;
      do ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(limit.count(), 1)));
      while (ready < 0 && errno == EINTR);
      int error = ETIMEDOUT;
      if (ready > 0) {
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      } else if (ready < 0) {
        error = errno;
      }
      rc = error == 0 ? 0 : -1;
      errno = error;
    }
    if (rc != 0) {
      last = std::strerror(errno);
      continue;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  return std::unexpected(last);
}

void set_time_limits(int fd, std::chrono::milliseconds limit) {
  timeval wait = as_timeval(limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

struct TlsLink {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  TlsLink() = default;
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;
  ~TlsLink() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
  }
};

std::optional<std::string> write_plain(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::string(std::strerror(errno));
    if (wrote == 0) return std::string("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return std::nullopt;
}

std::optional<std::string> write_tls(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    int wrote = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
    if (wrote <= 0) {
      int kind = SSL_get_error(ssl, wrote);
      if (kind == SSL_ERROR_SYSCALL && errno) return std::string(std::strerror(errno));
      return tls_error_text();
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return std::nullopt;
}

// Everything up to the close, at most the answer limit.
std::expected<std::string, std::string> read_all(int fd, SSL* ssl) {
  std::string answer;
  // On the heap: the relay and push threads run this on small stacks.
  std::vector<char> buffer(32768);
  while (answer.size() < kHttpAnswerLimit) {
    std::size_t want = std::min(buffer.size(), kHttpAnswerLimit - answer.size());
    long got;
    if (ssl) {
      got = SSL_read(ssl, buffer.data(), static_cast<int>(want));
      if (got <= 0) {
        int kind = SSL_get_error(ssl, static_cast<int>(got));
        if (kind == SSL_ERROR_ZERO_RETURN) break;
        if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (kind == SSL_ERROR_SYSCALL && errno) return std::unexpected(std::string(std::strerror(errno)));
        if (kind == SSL_ERROR_SYSCALL) break;
        return std::unexpected(tls_error_text());
      }
    } else {
      got = ::recv(fd, buffer.data(), want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
      if (got == 0) break;
    }
    answer.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return answer;
}

bool loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1"; }

}  // namespace

std::expected<HttpResponse, std::string> parse_http_answer(std::string_view answer) {
  std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(std::string("Malformed HTTP response."));
  std::string head = utf8_lossy(answer.substr(0, end));
  std::string_view raw = answer.substr(end + 4);
  std::string_view rest = head;
  std::string_view status_line = next_line(rest);
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  std::string_view words = status_line;
  next_word(words);
  std::string_view code = next_word(words);
  auto status = parse_plus_unsigned<std::uint16_t>(code);
  if (!status) return std::unexpected(std::string("Malformed HTTP status line."));
  bool chunked = false;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (to_lower_ascii(trim(line.substr(0, colon))) != "transfer-encoding") continue;
    if (to_lower_ascii(line.substr(colon + 1)).find("chunked") != std::string::npos) chunked = true;
  }
  return HttpResponse{*status, chunked ? decode_chunked_body(raw) : std::string(raw)};
}

std::string decode_chunked_body(std::string_view bytes) {
  std::string out;
  while (bytes.size() >= 2) {
    std::size_t line_end = bytes.find("\r\n");
    if (line_end == std::string_view::npos) break;
    std::string_view size_line = bytes.substr(0, line_end);
    if (!is_valid_utf8(size_line)) size_line = {};
    size_line = trim(size_line.substr(0, size_line.find(';')));
    if (size_line.starts_with('+')) size_line.remove_prefix(1);
    if (size_line.empty()) break;
    std::uint64_t size = 0;
    bool ok = true;
    for (char c : size_line) {
      int digit = hex_digit_value(c);
      if (digit < 0 || size > (UINT64_MAX >> 4)) {
        ok = false;
        break;
      }
      size = size * 16 + static_cast<unsigned>(digit);
    }
    if (!ok || size == 0) break;
    bytes.remove_prefix(line_end + 2);
    if (bytes.size() < size) break;
    out.append(bytes.substr(0, size));
    bytes.remove_prefix(size);
    if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
  }
  return out;
}

std::expected<HttpResponse, std::string> http_request(std::string_view method, std::string_view url,
                                                      const HttpHeaders& headers,
                                                      const std::optional<std::string>& body,
                                                      std::chrono::milliseconds time_limit) {
  if (has_line_bytes(method) || has_line_bytes(url))
    return std::unexpected(std::string("Refusing HTTP request with control characters in method or URL."));
  for (const auto& [name, value] : headers)
    if (name.empty() || has_line_bytes(name) || name.find(':') != std::string::npos || has_line_bytes(value))
      return std::unexpected(std::string("Refusing HTTP request with unsafe header characters."));
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(std::string("Invalid URL: not a valid absolute URL"));
  if (!parsed->host || parsed->host->empty()) return std::unexpected(std::string("URL missing host."));
  const std::string& host = *parsed->host;
  std::optional<std::uint16_t> port = parsed->port;
  if (!port) {
    if (parsed->scheme == "http" || parsed->scheme == "ws") port = 80;
    else if (parsed->scheme == "https" || parsed->scheme == "wss") port = 443;
    else if (parsed->scheme == "ftp") port = 21;
    else return std::unexpected(std::string("URL missing port."));
  }
  std::string target = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) target += "?" + *parsed->query;
  std::string host_value = parsed->port ? fmt::format("{}:{}", host, *parsed->port) : host;
  std::size_t length = body ? body->size() : 0;
  std::string head = fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Brindlemor\r\nConnection: close\r\nContent-Length: {}\r\n", method,
      target, host_value, length);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";

  bool tls = parsed->scheme == "https";
  if (!tls && parsed->scheme != "http") return std::unexpected(fmt::format("Unsupported URL scheme: {}", parsed->scheme));
  if (!tls && !loopback_host(host))
    return std::unexpected(std::string("Refusing insecure HTTP request to non-loopback host."));

  auto fd = connect_to(host, *port, time_limit);
  if (!fd) return std::unexpected(fmt::format("{} connect failed: {}", tls ? "HTTPS" : "HTTP", fd.error()));
  set_time_limits(fd->get(), time_limit);

  std::expected<std::string, std::string> answer;
  if (tls) {
    TlsLink link;
    link.ctx = SSL_CTX_new(TLS_client_method());
    if (!link.ctx) return std::unexpected("TLS init failed: " + tls_error_text());
    if (SSL_CTX_set_default_verify_paths(link.ctx) != 1) return std::unexpected("TLS init failed: " + tls_error_text());
    SSL_CTX_set_verify(link.ctx, SSL_VERIFY_PEER, nullptr);
    // A server that closes without a close_notify still ends the answer.
    SSL_CTX_set_options(link.ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    link.ssl = SSL_new(link.ctx);
    if (!link.ssl || SSL_set_fd(link.ssl, fd->get()) != 1) return std::unexpected("TLS init failed: " + tls_error_text());
    std::string bare = host;
    bool literal = bare.size() > 2 && bare.front() == '[';
    if (literal) bare = bare.substr(1, bare.size() - 2);
    in_addr v4{};
    literal = literal || ::inet_pton(AF_INET, bare.c_str(), &v4) == 1;
    bool named = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(link.ssl), bare.c_str()) == 1
                         : SSL_set_tlsext_host_name(link.ssl, bare.c_str()) == 1 && SSL_set1_host(link.ssl, bare.c_str()) == 1;
    if (!named) return std::unexpected("TLS init failed: " + tls_error_text());
    if (SSL_connect(link.ssl) != 1) {
      long verify = SSL_get_verify_result(link.ssl);
      std::string why = verify != X509_V_OK ? std::string(X509_verify_cert_error_string(verify)) : tls_error_text();
      ERR_clear_error();
      return std::unexpected("TLS handshake failed: " + why);
    }
    if (auto failed = write_tls(link.ssl, head)) return std::unexpected("HTTPS write failed: " + *failed);
    if (body && !body->empty())
      if (auto failed = write_tls(link.ssl, *body)) return std::unexpected("HTTPS write failed: " + *failed);
    answer = read_all(fd->get(), link.ssl);
  } else {
    if (auto failed = write_plain(fd->get(), head)) return std::unexpected("HTTP write failed: " + *failed);
    if (body && !body->empty())
      if (auto failed = write_plain(fd->get(), *body)) return std::unexpected("HTTP write failed: " + *failed);
    answer = read_all(fd->get(), nullptr);
  }
  if (!answer) return std::unexpected("HTTP read failed: " + answer.error());
  return parse_http_answer(*answer);
}

}  // namespace bm::system
