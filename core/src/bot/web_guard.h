// Keeps watched web addresses (and the redirects they lead to) off this machine and
// its private networks: every address a host resolves to must be public. An address
// that itself names this machine may reach loopback while the fetch stays on that host.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/address_check.h"

namespace bm::bot {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  agent::IpAddress ip;
};

bool is_public_ip(const agent::IpAddress& ip);
// True only when the first host names this machine and the current host is that same host.
bool loopback_allowed(std::string_view first_host, std::string_view current_host);
// The resolver's addresses in order, or why the host is refused.
[[nodiscard]] std::expected<std::vector<SocketAddress>, std::string> resolve_public_addresses(std::string_view host,
                                                                                             std::uint16_t port,
                                                                                             bool allow_loopback);

}  // namespace bm::bot
