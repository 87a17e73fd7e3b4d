// Judgements of the addresses of remote MCP servers: an address shared with agents may
// not carry credentials nor point at this machine or its networks.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "system/json.h"

namespace bm::agent {

// One IPv4 or IPv6 address; IPv4 keeps its four bytes first.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  // The usual text form: dotted, or the compressed IPv6 form without brackets.
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};
// The address in the text, when it is exactly one in its usual forms.
std::optional<IpAddress> ip_from_text(std::string_view text);

// "localhost", or a name ending in ".localhost" or ".local" (dots, brackets and case aside).
bool is_local_host_name(std::string_view host);
// Loopback, private, shared, link-local, reserved and multicast ranges.
bool ipv4_is_not_public(const std::array<std::uint8_t, 4>& ip);
bool ipv6_is_not_public(const std::array<std::uint8_t, 16>& ip);
bool ip_is_not_public(const IpAddress& ip);

struct UrlAcceptable {};
struct UrlInvalid {};
struct UrlRefused {
  std::string reason;
};
using SharedUrlVerdict = std::variant<UrlAcceptable, UrlInvalid, UrlRefused>;
// Whether a remote server's address may be given to agent sessions.
SharedUrlVerdict check_shared_url(std::string_view text);

struct ProbeAnswered {
  std::string label;  // the server's name and version
};
struct ProbeAnsweredError {
  std::string text;
};
struct NotAnAnswer {};
using ProbeAnswer = std::variant<ProbeAnswered, ProbeAnsweredError, NotAnAnswer>;
// The server's answer to the initialize probe, read into one line.
ProbeAnswer read_probe_answer(const Json& value);

}  // namespace bm::agent
