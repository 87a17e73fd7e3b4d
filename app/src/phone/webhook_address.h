// The address a project's webhooks are posted to, as the window and the agents hand it out.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "system/json.h"

namespace bm::app::phone_data {

struct WebhookAddress {
  std::string url;
  std::optional<std::string> relay_url;
  std::string example;
  bool listening = false;
  bool privileged = false;
};

// The local base "http://<LAN address or 127.0.0.1>:<port>" from the phone folder's port
// file (7386 when it is missing or not a port), and whether that file was valid.
struct LocalEndpoint {
  std::string base;
  bool port_file = false;
};
LocalEndpoint local_endpoint(const std::filesystem::path& phone_folder);

// Gets (or with renew replaces) the hub's webhook token and builds its addresses.
[[nodiscard]] std::expected<WebhookAddress, std::string> webhook_address(const std::filesystem::path& data,
                                                                         const std::filesystem::path& hub, bool renew);
// "url", "relayUrl" (when there is one), "curl", "listening", "allowPrivileged".
Json to_json(const WebhookAddress& address);

}  // namespace bm::app::phone_data
