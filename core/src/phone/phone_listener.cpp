#include "phone/phone_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "phone/phone_gate.h"
#include "phone/phone_push.h"
#include "phone/phone_request_read.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::phone {

namespace {

using Clock = std::chrono::steady_clock;
// A phone sends its head at once; a sender still sending it after this is let go.
constexpr auto kHeadTime = std::chrono::seconds(5);
constexpr auto kRequestTime = std::chrono::seconds(15);
// Requests still arriving: at most this many in all and from one address.
constexpr std::size_t kArrivingLimit = 128;
constexpr unsigned kPerSourceLimit = 32;

void set_timeout(int fd, int option, std::chrono::microseconds span) {
  if (span < std::chrono::microseconds(1)) span = std::chrono::microseconds(1);
  timeval value{static_cast<time_t>(span.count() / 1000000), static_cast<suseconds_t>(span.count() % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

using Request = PhoneHttpRequest;

// One connection whose request is still arriving. The accept loop reads every such
// connection as its bytes come, so a slow sender holds a few bytes, never a thread.
struct Arriving {
  int fd = -1;
  std::string source;
  PhoneRequestReader reader;
  Clock::time_point head_due, due;
};

// Sends a short reply without waiting: it fits the new socket's empty send buffer. What
// the sender had sent and we had not read is taken first, so the close that follows does
// not reset the connection and lose the reply.
void send_now(int fd, const PhoneReply& reply) {
  char sink[4096];
  for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  std::string bytes = write_http_reply(reply);
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void refuse(int fd, const std::string& failure) {
  if (failure.starts_with("body of")) {
    system::log_line("mobile", fmt::format("refused a request with a {}: too large", failure));
    send_now(fd, json_error_reply(413, "The request is too large."));
  } else {
    system::log_line("mobile", fmt::format("refused a request that is not HTTP: {}", failure));
    send_now(fd, json_error_reply(400, "The request could not be read."));
  }
  ::close(fd);
}

void turn_away(int fd) {
  send_now(fd, json_error_reply(503, "Try again shortly."));
  ::close(fd);
}

// One receive on a readable connection; true when the request is whole, an error text
// when it can never be.
std::expected<bool, std::string> take_bytes(Arriving& c) {
  char buffer[4096];
  std::size_t want = phone_request_wanted(c.reader, sizeof buffer);
  if (want == 0) return take_phone_request_bytes(c.reader, {});
  ssize_t got = ::recv(c.fd, buffer, want, 0);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return false;
    return std::unexpected(std::strerror(errno));
  }
  if (got == 0) return std::unexpected(c.reader.head_end == std::string::npos ? "closed" : "short body");
  return take_phone_request_bytes(c.reader, std::string_view(buffer, static_cast<std::size_t>(got)));
}

// The body of `phone-request`: the gate's answer to one whole request, written back.
void answer_request(PhoneHost& host, int connection, const Request& request) {
  PhoneReply reply = phone_server(host, request.method, request.path, request.headers, request.body, false, request.source);
  // A registration may have come in; the push sender looks before the phone hears back.
  if (request.method == "POST") {
    std::string_view path = request.path;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.ends_with("/push") || path.ends_with("/sealed")) start_push_sender(host);
  }
  int flags = ::fcntl(connection, F_GETFL);
  if (flags >= 0) ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  set_timeout(connection, SO_SNDTIMEO, std::chrono::seconds(8));
  send_all(connection, write_http_reply(reply));
  host.active_requests.fetch_sub(1);
  ::close(connection);
}

// Hands a whole request to a thread of its own, at most sixteen at a time.
void hand_on(const std::shared_ptr<PhoneHost>& host, int connection, Request request) {
  unsigned before = host->active_requests.fetch_add(1);
  if (before > 15) {
    host->active_requests.fetch_sub(1);
    turn_away(connection);
    return;
  }
  try {
    std::thread([host, connection, request = std::move(request)] {
      pthread_setname_np(pthread_self(), "phone-request");
      answer_request(*host, connection, request);
    }).detach();
  } catch (const std::system_error& error) {
    host->active_requests.fetch_sub(1);
    system::log_line("mobile", fmt::format("could not start a phone request: {}", error.what()));
    ::close(connection);
  }
}

// The sender's address, IPv4 addresses seen through an IPv6 socket as IPv4.
std::string source_of(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
      ::inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    else
      ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

void accept_phone_connections(std::shared_ptr<PhoneHost> host, int listener) {
  int flags = ::fcntl(listener, F_GETFL);
  if (flags >= 0) ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
  std::vector<Arriving> arriving;
  std::map<std::string, unsigned> per_source;
  auto drop = [&](std::size_t i) {
    if (--per_source[arriving[i].source] == 0) per_source.erase(arriving[i].source);
    arriving[i] = std::move(arriving.back());
    arriving.pop_back();
  };
  std::vector<pollfd> waiting;
  for (;;) {
    auto now = Clock::now();
    int wait_ms = -1;
    waiting.assign(1, pollfd{listener, POLLIN, 0});
    for (const Arriving& c : arriving) {
      waiting.push_back(pollfd{c.fd, POLLIN, 0});
      auto due = c.reader.head_end == std::string::npos ? std::min(c.head_due, c.due) : c.due;
      auto left = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    int ready = ::poll(waiting.data(), waiting.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    now = Clock::now();
    // The connections polled are the first ones; the ones accepted below wait for the next round.
    std::size_t polled = waiting.size() - 1;
    for (std::size_t i = polled; i-- > 0;) {
      Arriving& c = arriving[i];
      std::expected<bool, std::string> whole = false;
      if (ready > 0 && (waiting[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) whole = take_bytes(c);
      if (whole && !*whole && (now >= c.due || (c.reader.head_end == std::string::npos && now >= c.head_due)))
        whole = std::unexpected("the request took too long");
      if (whole && !*whole) continue;
      int fd = c.fd;
      if (!whole) {
        refuse(fd, whole.error());
      } else {
        c.reader.request.source = c.source;
        hand_on(host, fd, std::move(c.reader.request));
      }
      drop(i);
    }
    if (ready <= 0 || (waiting[0].revents & POLLIN) == 0) continue;
    for (;;) {
      sockaddr_storage peer{};
      socklen_t size = sizeof peer;
      int connection = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        for (Arriving& c : arriving) ::close(c.fd);
        ::close(listener);
        return;
      }
      std::string source = source_of(peer);
      // One sender cannot take every place, nor all senders together unbounded memory.
      if (arriving.size() >= kArrivingLimit || per_source[source] >= kPerSourceLimit) {
        if (per_source[source] == 0) per_source.erase(source);
        turn_away(connection);
        continue;
      }
      ++per_source[source];
      Arriving c;
      c.fd = connection;
      c.source = std::move(source);
      c.head_due = now + kHeadTime;
      c.due = now + kRequestTime;
      arriving.push_back(std::move(c));
    }
  }
  for (Arriving& c : arriving) ::close(c.fd);
  ::close(listener);
}

}  // namespace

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
