/*
 * Judges whether a URL may be shared by looking only at its text, and turns a probe's JSON reply
 * into one of three outcomes. `check_shared_url` parses the URL and then splits on the host: a
 * literal address goes through `ip_from_text` to the range checks, while a name is compared with
 * the local names by spelling. The IPv6 check falls back on the IPv4 one for forms that carry an
 * IPv4 address inside. `read_probe_answer` stands apart from this path. Nothing here keeps state,
 * so the functions can be called in any order.
 */
#include "agent/address_check.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <optional>

#include "system/text.h"
#include "system/url.h"

namespace bm::agent {
namespace {

bool in_v4(const std::array<std::uint8_t, 4>& ip, std::uint32_t base, int bits) {
  std::uint32_t value = (std::uint32_t(ip[0]) << 24) | (std::uint32_t(ip[1]) << 16) | (std::uint32_t(ip[2]) << 8) | ip[3];
  // Shifting a 32-bit value by 32 is undefined, so a zero-length prefix gets its own mask, which
  // matches every address.
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
  return (value & mask) == (base & mask);
}

// Whether the first `bits` bits of the address equal those of `prefix`.
bool in_v6(const std::array<std::uint8_t, 16>& ip, std::array<std::uint8_t, 16> prefix, int bits) {
  // Each round uses up eight bits of the prefix. With 9 bits the first byte is compared whole,
  // then one bit remains and the mask is 0x80.
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((ip[i] & mask) != (prefix[i] & mask)) return false;
  }
  return true;
}

// Reads four bytes from `at`, which must be at most 12.
std::array<std::uint8_t, 4> v4_at(const std::array<std::uint8_t, 16>& ip, int at) {
  return {ip[at], ip[at + 1], ip[at + 2], ip[at + 3]};
}

// Strips dots and brackets at both ends, so "LocalHost." compares equal to "localhost".
std::string lower_trimmed_host(std::string_view host) {
  while (!host.empty() && (host.front() == '.' || host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '.' || host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return system::to_lower_ascii(host);
}

}  // namespace

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

// Tries IPv4 before IPv6, and accepts an address with or without its square brackets.
std::optional<IpAddress> ip_from_text(std::string_view text) {
  std::string plain(text);
  if (plain.size() >= 2 && plain.front() == '[' && plain.back() == ']') plain = plain.substr(1, plain.size() - 2);
  IpAddress ip;
  if (::inet_pton(AF_INET, plain.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, plain.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool is_local_host_name(std::string_view host) {
  std::string name = lower_trimmed_host(host);
  return name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local");
}

bool ipv4_is_not_public(const std::array<std::uint8_t, 4>& ip) {
  return in_v4(ip, 0x00000000, 8) || in_v4(ip, 0x0a000000, 8) || in_v4(ip, 0x64400000, 10) ||
         in_v4(ip, 0x7f000000, 8) || in_v4(ip, 0xa9fe0000, 16) || in_v4(ip, 0xac100000, 12) ||
         in_v4(ip, 0xc0000000, 24) || in_v4(ip, 0xc0a80000, 16) || ip[0] >= 224;
}

bool ipv6_is_not_public(const std::array<std::uint8_t, 16>& ip) {
  const std::array<std::uint8_t, 16> zero{};
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  std::array<std::uint8_t, 16> nat64{0x00, 0x64, 0xff, 0x9b};
  std::array<std::uint8_t, 16> translated{};
  translated[8] = translated[9] = 0xff;  // ::ffff:0:0:0/96
  std::array<std::uint8_t, 16> local_nat64{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01};
  std::array<std::uint8_t, 16> discard{0x01, 0x00};
  std::array<std::uint8_t, 16> teredo{0x20, 0x01};
  std::array<std::uint8_t, 16> six_to_four{0x20, 0x02};
  std::array<std::uint8_t, 16> unique_local{0xfc};
  std::array<std::uint8_t, 16> link_local{0xfe, 0x80};
  std::array<std::uint8_t, 16> multicast{0xff};
  // Covers `::`, `::1` and the other addresses whose first 96 bits are zero.
  if (in_v6(ip, zero, 96)) return true;
  if ((in_v6(ip, mapped, 96) || in_v6(ip, nat64, 96)) && ipv4_is_not_public(v4_at(ip, 12))) return true;
  if (in_v6(ip, translated, 96) || in_v6(ip, local_nat64, 48) || in_v6(ip, discard, 64) || in_v6(ip, teredo, 32))
    return true;
  // Here the IPv4 address follows the 16-bit prefix, so 2002:c0a8:0101:: is judged as 192.168.1.1.
  if (in_v6(ip, six_to_four, 16) && ipv4_is_not_public(v4_at(ip, 2))) return true;
  // Seven bits take in both fc and fd; nine bits take in fe80 through feff.
  return in_v6(ip, unique_local, 7) || in_v6(ip, link_local, 9) || in_v6(ip, multicast, 8);
}

bool ip_is_not_public(const IpAddress& ip) {
  return ip.v6 ? ipv6_is_not_public(ip.bytes) : ipv4_is_not_public(v4_at(ip.bytes, 0));
}

// The order decides which reason is reported: an http URL with a password is refused for its
// credentials, not for its scheme.
SharedUrlVerdict check_shared_url(std::string_view text) {
  auto url = system::parse_url(system::trim(text));
  if (!url) return UrlInvalid{};
  if (!url->username.empty() || !url->password.empty()) return UrlRefused{"credentials in URL are not allowed"};
  if (url->scheme != "https") return UrlRefused{"remote server must use https://"};
  if (!url->host || url->host->empty()) return UrlInvalid{};
  const std::string& host = *url->host;
  if (auto ip = ip_from_text(host)) {
    if (ip_is_not_public(*ip)) return UrlRefused{fmt::format("IP {} is private, loopback or link-local", ip->text())};
    return UrlAcceptable{};
  }
  if (is_local_host_name(host)) return UrlRefused{fmt::format("host '{}' is local", host)};
  return UrlAcceptable{};
}

// An object under `result` wins over `error`. A missing name becomes "server" and a missing
// version is left out, so name "files" with version "1.2" gives "files 1.2", and an empty result
// gives "server".
ProbeAnswer read_probe_answer(const Json& value) {
  if (!value.is_object()) return NotAnAnswer{};
  if (auto result = value.find("result"); result != value.end() && result->is_object()) {
    std::string name = "server";
    std::string version;
    if (auto info = result->find("serverInfo"); info != result->end() && info->is_object()) {
      if (auto n = info->find("name"); n != info->end() && n->is_string()) name = n->get<std::string>();
      if (auto v = info->find("version"); v != info->end() && v->is_string()) version = v->get<std::string>();
    }
    return ProbeAnswered{version.empty() ? name : name + " " + version};
  }
  if (auto error = value.find("error"); error != value.end() && error->is_object()) {
    if (auto message = error->find("message"); message != error->end() && message->is_string())
      return ProbeAnsweredError{message->get<std::string>()};
    return ProbeAnsweredError{"it answered with an error"};
  }
  return NotAnAnswer{};
}

}  // namespace bm::agent
