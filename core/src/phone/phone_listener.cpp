#include "phone/phone_listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "phone/phone_gate.h"
#include "phone/phone_push.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::phone {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kHeadLimit = 16384;
constexpr std::uint64_t kBodyLimit = 196608;

void set_timeout(int fd, int option, std::chrono::microseconds span) {
  if (span < std::chrono::microseconds(1)) span = std::chrono::microseconds(1);
  timeval value{static_cast<time_t>(span.count() / 1000000), static_cast<suseconds_t>(span.count() % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

std::expected<std::size_t, std::string> read_with_deadline(int fd, char* buffer, Clock::time_point deadline) {
  const char* late = "the request took too long";
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left <= std::chrono::microseconds(0)) return std::unexpected(late);
  set_timeout(fd, SO_RCVTIMEO, std::min<std::chrono::microseconds>(left, std::chrono::seconds(8)));
  for (;;) {
    ssize_t got = ::recv(fd, buffer, 4096, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (Clock::now() >= deadline) return std::unexpected(late);
    return std::unexpected(std::strerror(errno));
  }
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::uint64_t content_length(std::string_view value) {
  constexpr std::uint64_t kBad = UINT64_MAX;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return kBad;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return kBad;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kBad - digit) / 10) return kBad;
    n = n * 10 + digit;
  }
  return n;
}

struct Request {
  std::string method, path;
  PhoneHeaders headers;
  std::string body;
};

std::expected<Request, std::string> read_request(int fd) {
  set_timeout(fd, SO_RCVTIMEO, std::chrono::seconds(8));
  set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(8));
  auto deadline = Clock::now() + std::chrono::seconds(15);
  std::string bytes;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    auto got = read_with_deadline(fd, buffer, deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected("closed");
    bytes.append(buffer, *got);
    if (bytes.size() >= 4) head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos && bytes.size() > kHeadLimit)
      return std::unexpected(fmt::format("headers over {} bytes", kHeadLimit));
  }
  std::string_view head = std::string_view(bytes).substr(0, head_end);
  if (!valid_utf8(head)) return std::unexpected("headers not UTF-8");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t space = lines[0].find(' ', start);
    pieces.push_back(lines[0].substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (pieces.size() < 3 || pieces[2].size() < 7 || !pieces[2].starts_with("HTTP/1."))
    return std::unexpected(fmt::format("request line '{}'", lines[0]));
  Request request;
  for (char c : pieces[0]) request.method += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  request.path = std::string(pieces[1].substr(0, pieces[1].find('?')));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(system::trim(lines[i].substr(0, colon)));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    request.headers[name] = std::string(system::trim(lines[i].substr(colon + 1)));
  }
  std::uint64_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = content_length(it->second);
  if (length > kBodyLimit) return std::unexpected(fmt::format("body of {} bytes", length));
  request.body = bytes.substr(head_end + 4);
  while (request.body.size() < length) {
    auto got = read_with_deadline(fd, buffer, deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected("short body");
    request.body.append(buffer, *got);
  }
  request.body.resize(static_cast<std::size_t>(length));
  return request;
}

void accept_phone_connections(std::shared_ptr<PhoneHost> host, int listener) {
  for (;;) {
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    unsigned before = host->active_requests.fetch_add(1);
    if (before <= 15) {
      try {
        std::thread([host, connection] {
          pthread_setname_np(pthread_self(), "phone-request");
          read_phone_request(*host, connection);
        }).detach();
      } catch (const std::system_error& error) {
        host->active_requests.fetch_sub(1);
        system::log_line("mobile", fmt::format("could not start a phone request: {}", error.what()));
        ::close(connection);
      }
      continue;
    }
    host->active_requests.fetch_sub(1);
    set_timeout(connection, SO_SNDTIMEO, std::chrono::milliseconds(100));
    send_all(connection, write_http_reply(json_error_reply(503, "Try again shortly.")));
    ::close(connection);
  }
  ::close(listener);
}

}  // namespace

void read_phone_request(PhoneHost& host, int connection) {
  auto request = read_request(connection);
  PhoneReply reply;
  if (!request) {
    if (request.error().starts_with("body of")) {
      system::log_line("mobile", fmt::format("refused a request with a {}: too large", request.error()));
      reply = json_error_reply(413, "The request is too large.");
    } else {
      system::log_line("mobile", fmt::format("refused a request that is not HTTP: {}", request.error()));
      reply = json_error_reply(400, "The request could not be read.");
    }
  } else {
    reply = phone_server(host, request->method, request->path, request->headers, request->body, false);
    // A registration may have come in; the push sender looks before the phone hears back.
    if (request->method == "POST") {
      std::string_view path = request->path;
      while (!path.empty() && path.back() == '/') path.remove_suffix(1);
      if (path.ends_with("/push") || path.ends_with("/sealed")) start_push_sender(host);
    }
  }
  send_all(connection, write_http_reply(reply));
  host.active_requests.fetch_sub(1);
  ::close(connection);
}

namespace {

// A listening socket on the address (IPv4, or IPv6 with both address kinds) and port.
std::expected<std::pair<int, std::uint16_t>, std::string> open_listener(const std::string& address,
                                                                       std::uint16_t port) {
  sockaddr_storage bound{};
  socklen_t size = 0;
  int family = AF_INET;
  if (address.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
    v6->sin6_family = family = AF_INET6;
    v6->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) return std::unexpected("not an address");
    size = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) return std::unexpected("not an address");
    size = sizeof(sockaddr_in);
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  int on = 1;
  int off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), size) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  std::uint16_t actual = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return std::pair{fd, actual};
}

}  // namespace

std::expected<std::uint16_t, std::string> listen_for_phones(const std::shared_ptr<PhoneHost>& host,
                                                            const std::string& address, std::uint16_t port) {
  {
    auto guard = lock_phone_state(*host);
    if (host->listening) return host->port;
  }
  auto opened = open_listener(address, port);
  if (!opened) return std::unexpected(opened.error());
  auto [fd, actual] = *opened;
  (void)system::write_file_atomic(host->phone_folder / "port", std::to_string(actual));
  {
    auto guard = lock_phone_state(*host);
    host->listening = true;
    host->port = actual;
  }
  // The accept loop keeps the state alive as long as it runs, the whole process.
  try {
    std::thread([host, fd] {
      pthread_setname_np(pthread_self(), "phone-wifi");
      accept_phone_connections(host, fd);
    }).detach();
  } catch (const std::system_error& error) {
    ::close(fd);
    return std::unexpected(error.what());
  }
  return actual;
}

}  // namespace bm::phone
