/*
 * Lets phones on the local network find this computer by answering multicast DNS questions for its
 * service name. start_announcer sets up one UDP socket and hands it to a detached thread, which
 * sends a first announcement and then loops over receive, parse and reply. answer_mdns_query does
 * the parsing and packet building without touching a socket, so the first announcement comes from
 * it too, fed with a question built in memory. The name, port and address are copied into the
 * thread at start and stay fixed from then on.
 */
#include "phone/phone_mdns.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "system/log.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::phone {

namespace {

constexpr std::uint32_t kTtl = 120;
constexpr const char* kGroup = "224.0.0.251";
constexpr std::uint16_t kMdnsPort = 5353;
constexpr std::string_view kTarget = "brindlemor.local";

// Set just before the thread starts and cleared only when that start fails; the thread loops
// forever, so one success lasts for the process.
std::atomic<bool> g_announcing{false};

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// When named is set, the record belongs to the instance under the service name (SRV, TXT);
// otherwise an address record, type 1, belongs to kTarget and the pointer record to the service
// name.
void record(std::string& out, std::string_view instance, bool named, std::uint16_t type, const std::string& data) {
  if (named)
    write_dns_name(out, instance, kServiceName);
  else
    write_dns_name(out, std::nullopt, type == 1 ? kTarget : kServiceName);
  put16(out, type);
  put16(out, 1);
  put32(out, kTtl);
  put16(out, static_cast<std::uint16_t>(data.size()));
  out += data;
}

std::string last_error() { return std::strerror(errno); }

// The address this computer reaches the world from; connecting a datagram socket sends nothing.
std::array<std::uint8_t, 4> outward_address() {
  std::array<std::uint8_t, 4> none{0, 0, 0, 0};
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return none;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  ::inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET;
  ::close(fd);
  if (!ok) return none;
  std::array<std::uint8_t, 4> out;
  std::memcpy(out.data(), &local.sin_addr, 4);
  return out[0] == 127 ? none : out;
}

}  // namespace

void write_dns_name(std::string& out, std::optional<std::string_view> first, std::string_view dotted) {
  auto label = [&](std::string_view text) {
    out += static_cast<char>(text.size());
    out += text;
  };
  if (first) label(*first);
  for (std::size_t start = 0; start <= dotted.size();) {
    std::size_t dot = dotted.find('.', start);
    std::string_view piece = dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!piece.empty()) label(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out += '\0';
}

std::string mdns_instance_name(std::string_view computer_name) {
  std::string name;
  for (char c : computer_name)
    if (c != '\0') name += c;
  return std::string(system::utf8_prefix(name, 63));
}

std::optional<std::string> answer_mdns_query(std::string_view datagram, std::string_view instance, std::uint16_t port,
                                             std::array<std::uint8_t, 4> address) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(datagram[at]); };
  if (datagram.size() < 12) return std::nullopt;
  std::size_t questions = byte(4) * 256u + byte(5);
  // The answers built below carry zero questions, so the responder's own multicast packets end
  // here if they come back.
  if (questions == 0) return std::nullopt;
  std::size_t at = 12;
  bool matched = false;
  for (std::size_t q = 0; q < questions; ++q) {
    std::string name;
    std::size_t read = at;
    // Where the question goes on after its name. The first pointer fixes it, since read then jumps
    // elsewhere in the packet.
    std::optional<std::size_t> after;
    int steps = 0;
    while (true) {
      // Each label or jump costs a step, so a pointer that leads back to itself ends after 32
      // steps rather than looping forever.
      if (read >= datagram.size() || ++steps > 32) return std::nullopt;
      unsigned length = byte(read);
      if (length == 0) {
        if (!after) after = read + 1;
        break;
      }
      // Two set top bits make a 14-bit offset from the packet's start: C0 0C points to byte 12,
      // where the first question begins.
      if (length >= 192) {
        if (read + 1 >= datagram.size()) return std::nullopt;
        std::size_t target = (length & 0x3F) * 256u + byte(read + 1);
        if (target >= datagram.size()) return std::nullopt;
        if (!after) after = read + 2;
        read = target;
        continue;
      }
      if (read + 1 + length > datagram.size()) return std::nullopt;
      if (!name.empty()) name += '.';
      name += system::utf8_lossy(datagram.substr(read + 1, length));
      read += 1 + length;
    }
    at = *after;
    if (at + 4 > datagram.size()) return std::nullopt;
    unsigned type = byte(at) * 256u + byte(at + 1);
    // Multicast DNS uses the top bit of the class to ask for a direct reply; with it masked off,
    // 0x8001 still counts as class 1.
    unsigned klass = (byte(at + 2) * 256u + byte(at + 3)) & 0x7FFF;
    at += 4;
    // Type 12 is PTR, and DNS names compare without regard to case. The loop goes on after a
    // match, so a broken later question still rejects the datagram.
    if (type == 12 && klass == 1 && system::to_lower_ascii(name) == system::to_lower_ascii(kServiceName))
      matched = true;
  }
  if (!matched) return std::nullopt;

  std::string out(datagram.substr(0, 2));
  put16(out, 0x8400);
  // No questions and four answers; the 4 must match the number of record calls below.
  for (std::uint16_t count : {0, 4, 0, 0}) put16(out, count);
  std::string ptr;
  write_dns_name(ptr, instance, kServiceName);
  record(out, instance, false, 12, ptr);
  // SRV data is priority, weight, port and host. The host must equal the name on the address
  // record below, or the phone cannot get from one to the other.
  std::string srv;
  put16(srv, 0);
  put16(srv, 0);
  put16(srv, port);
  write_dns_name(srv, std::nullopt, kTarget);
  record(out, instance, true, 33, srv);
  // A TXT record needs at least one string, so it gets an empty one: a single zero length byte.
  record(out, instance, true, 16, std::string(1, '\0'));
  record(out, instance, false, 1, std::string(reinterpret_cast<const char*>(address.data()), 4));
  return out;
}

std::expected<void, std::string> start_announcer(std::string_view computer_name, std::uint16_t port,
                                                 std::string_view local) {
  std::string instance = mdns_instance_name(computer_name);
  if (instance.empty()) return std::unexpected(std::string("the name is empty"));
  if (g_announcing.load()) return {};
  in_addr interface_address{};
  if (::inet_pton(AF_INET, std::string(local).c_str(), &interface_address) != 1)
    interface_address.s_addr = htonl(INADDR_ANY);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  int on = 1;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(kMdnsPort);
  bound.sin_addr.s_addr = htonl(INADDR_ANY);
  // Both options must come before bind, so that port 5353 can be shared with another responder on
  // this computer that also allows it.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    std::string error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  timeval wait{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ip_mreq group{};
  ::inet_pton(AF_INET, kGroup, &group.imr_multiaddr);
  group.imr_interface = interface_address;
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    std::string error = last_error();
    system::log_line("phone", fmt::format("mdns join_multicast_v4 failed on {}: {}", kGroup, error));
    ::close(fd);
    return std::unexpected(error);
  }
  // Announcements leave by the listener's own interface: a loopback listener stays on it.
  if (interface_address.s_addr != htonl(INADDR_ANY))
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
  system::log_line("phone", "mdns socket bound to 0.0.0.0:5353 with SO_REUSEADDR");
  std::array<std::uint8_t, 4> address = outward_address();
  // The earlier load only saves work; this exchange decides when two calls race, and the loser
  // closes its own socket.
  if (g_announcing.exchange(true)) {
    ::close(fd);
    return {};
  }
  auto started = system::spawn_detached("phone-mdns", 256 * 1024, [fd, instance, port, address] {
    sockaddr_in group_place{};
    group_place.sin_family = AF_INET;
    group_place.sin_port = htons(kMdnsPort);
    ::inet_pton(AF_INET, kGroup, &group_place.sin_addr);
    std::string question("\0\1\0\0\0\1\0\0\0\0\0\0", 12);
    write_dns_name(question, std::nullopt, kServiceName);
    question += std::string("\0\x0c\0\x01", 4);
    if (auto first = answer_mdns_query(question, instance, port, address))
      ::sendto(fd, first->data(), first->size(), 0, reinterpret_cast<sockaddr*>(&group_place), sizeof group_place);
    char buffer[1500];
    while (true) {
      std::memset(buffer, 0, sizeof buffer);
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (got <= 0) continue;
      auto answer = answer_mdns_query(std::string_view(buffer, static_cast<std::size_t>(got)), instance, port, address);
      // A match is answered twice, straight to the asker and to the whole group, so other
      // listeners can learn the records too.
      if (!answer) continue;
      ::sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      ::sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&group_place), sizeof group_place);
    }
  });
  if (!started) {
    system::log_line("phone", fmt::format("mdns announce thread did not start: {}", started.error()));
    // Clearing the flag lets a later call try again; the socket is closed here because no thread
    // took it over.
    g_announcing.store(false);
    ::close(fd);
    return std::unexpected(started.error());
  }
  return {};
}

}  // namespace bm::phone
