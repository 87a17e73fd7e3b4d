/*
 * Turns a host name into socket addresses and refuses the whole host when one of them lies in a
 * private, loopback or reserved range. The lookup in resolve_public_addresses hands its results to
 * is_public_ip, which judges IPv6 forms that carry an IPv4 address by the same IPv4 table.
 * Loopback passes only with a flag, and loopback_allowed holds the rule for setting it by
 * comparing the first and current host. The check covers just the returned addresses, so a
 * connection has to use them rather than a second lookup.
 */
#include "bot/web_guard.h"

#include <fmt/format.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "system/log.h"
#include "system/net_stream.h"
#include "system/text.h"

namespace bm::bot {
namespace {

bool ipv4_public(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return a < 224;
}

bool is_loopback(const agent::IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 127;
  const auto& b = ip.bytes;
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  bool loopback6 = b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
  // An IPv4 loopback address in the ::ffff:127.x.x.x form carries the v6 flag, so it is recognised
  // here by bytes 10 to 12.
  bool mapped = b[10] == 0xff && b[11] == 0xff && b[12] == 127;
  return loopback6 || mapped;
}

std::string strip_brackets(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

bool names_local_machine(std::string_view host_in) {
  std::string host = system::to_lower_ascii(strip_brackets(host_in));
  if (host == "localhost" || (host.size() >= 10 && host.ends_with(".localhost"))) return true;
  auto ip = agent::ip_from_text(host);
  if (!ip) return false;
  // The family must match the spelling, a colon meaning IPv6, so text that parsed into the other
  // family doesn't count as this machine.
  return ip->v6 == (host.find(':') != std::string::npos) && is_loopback(*ip);
}

}  // namespace

bool is_public_ip(const agent::IpAddress& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) return ipv4_public(b[0], b[1], b[2]);
  auto segment = [&](int i) { return static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]); };
  bool zero_to_4 = true;
  for (int i = 0; i < 5; ++i) zero_to_4 = zero_to_4 && segment(i) == 0;
  if (zero_to_4 && segment(5) == 0 && segment(6) == 0 && (segment(7) == 0 || segment(7) == 1)) return false;
  if (zero_to_4 && (segment(5) == 0 || segment(5) == 0xffff)) return ipv4_public(b[12], b[13], b[14]);
  if (segment(0) == 0x64 && segment(1) == 0xff9b && segment(2) == 0 && segment(3) == 0 && segment(4) == 0 &&
      segment(5) == 0)
    return ipv4_public(b[12], b[13], b[14]);
  if (segment(0) == 0x2002) return ipv4_public(b[2], b[3], b[4]);
  unsigned s0 = segment(0);
  if (s0 >= 0xfc00 && s0 <= 0xfdff) return false;
  if (s0 >= 0xfe80 && s0 <= 0xfeff) return false;
  if (s0 >= 0xff00) return false;
  if (s0 == 0) return false;
  if (s0 == 0x2001 && segment(1) == 0x0db8) return false;
  if (s0 == 0x0100 && segment(1) == 0 && segment(2) == 0 && segment(3) == 0) return false;
  return true;
}

bool loopback_allowed(std::string_view first_host, std::string_view current_host) {
  if (!names_local_machine(first_host)) return false;
  if (current_host.size() != first_host.size()) return false;
  return system::to_lower_ascii(current_host) == system::to_lower_ascii(first_host);
}

std::expected<std::vector<SocketAddress>, std::string> resolve_public_addresses(std::string_view host_in,
                                                                                std::uint16_t port,
                                                                                bool allow_loopback) {
  std::string host = strip_brackets(host_in);
  auto resolved = system::resolve_host(host, port);
  if (!resolved) {
    if (resolved.error().text == "no resolved address") return std::unexpected(fmt::format("no address for {}", host));
    return std::unexpected(fmt::format("resolve {}: {}", host, resolved.error().text));
  }
  std::vector<SocketAddress> out;
  for (const system::NetAddress& at : *resolved) {
    SocketAddress address;
    if (at.storage.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&at.storage);
      std::memcpy(address.ip.bytes.data(), &v4->sin_addr, 4);
    } else if (at.storage.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&at.storage);
      address.ip.v6 = true;
      std::memcpy(address.ip.bytes.data(), &v6->sin6_addr, 16);
    } else {
      continue;
    }
    address.storage = at.storage;
    address.length = at.length;
    out.push_back(address);
  }
  if (out.empty()) return std::unexpected(fmt::format("no address for {}", host));
  for (const auto& address : out) {
    if (is_public_ip(address.ip)) continue;
    if (allow_loopback && is_loopback(address.ip)) continue;
    std::string refusal = fmt::format("refused {}: it resolves to the non-public address {}", host, address.ip.text());
    system::log_line("bot", fmt::format("web {}", refusal));
    return std::unexpected(refusal);
  }
  return out;
}

}  // namespace bm::bot
