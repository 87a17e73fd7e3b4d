// How a phone on the same network finds this computer: a small multicast DNS responder
// that answers only questions for its own service name and announces itself once.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace bm::phone {

inline constexpr std::string_view kServiceName = "_brindlemor._tcp.local";

// Length-prefixed labels closed by a zero byte: the first label whole, then the dotted
// name split at its dots with empty pieces skipped.
void write_dns_name(std::string& out, std::optional<std::string_view> first, std::string_view dotted);
// The computer's name as one DNS label: NULs removed, cut by whole characters to 63 bytes.
std::string mdns_instance_name(std::string_view computer_name);
// The four records that name this computer, its port and address, for a datagram that
// asks for the service; none for anything else.
std::optional<std::string> answer_mdns_query(std::string_view datagram, std::string_view instance, std::uint16_t port,
                                             std::array<std::uint8_t, 4> address);

// Opens the responder's socket on the interface of `local` (every interface for
// 0.0.0.0) and starts its thread; once per process. The error is one line.
[[nodiscard]] std::expected<void, std::string> start_announcer(std::string_view computer_name, std::uint16_t port,
                                                               std::string_view local = "0.0.0.0");

}  // namespace bm::phone
