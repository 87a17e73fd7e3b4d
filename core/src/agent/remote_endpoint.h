// Outside HTTPS addresses (remote MCP servers and what they name) are judged with the IP
// addresses their name resolves to, and the connection goes only to those addresses,
// so a name that resolves differently a moment later cannot turn it to this machine.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/address_check.h"
#include "system/url.h"

namespace bm::agent {

struct CheckedEndpoint {
  system::Url url;
  std::vector<IpAddress> addresses;  // in the order the resolution gave them
  std::uint16_t port = 443;
};

// The IP addresses of a host name and port; none when it does not resolve.
using NameResolution = std::function<std::vector<IpAddress>(const std::string& host, std::uint16_t port)>;
// The system's name resolution.
std::vector<IpAddress> resolve_socket_addresses(const std::string& host, std::uint16_t port);

// The endpoint, or the sentence saying why the address is refused.
[[nodiscard]] std::expected<CheckedEndpoint, std::string> check_remote_endpoint(std::string_view text,
                                                                                const NameResolution& resolve);

struct HttpAnswer {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint16_t status = 0;
};
// A whole HTTP/1.1 answer as read until the server closed the connection.
[[nodiscard]] std::expected<HttpAnswer, std::string> parse_http_response(std::string_view bytes);
// The body of a chunked transfer coding, as far as it decodes.
std::string decode_chunked_body(std::string_view bytes);

// One request to the endpoint's checked addresses only (TLS for https), read to its end.
[[nodiscard]] std::expected<HttpAnswer, std::string> http_exchange(
    const CheckedEndpoint& endpoint, std::string_view method, const std::vector<std::pair<std::string, std::string>>& headers,
    std::string_view body, std::chrono::milliseconds limit);

}  // namespace bm::agent
