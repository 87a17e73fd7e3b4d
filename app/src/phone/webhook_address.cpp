/*
 * Builds the address a project's webhooks are posted to, together with a curl command ready for a
 * shell. The token goes into one path, which is appended to the local base and, while the relay is
 * online, to the relay's base too. The chosen target is checked before it goes between shell
 * quotes; a failed check gives an error instead of a partly filled address.
 */
#include "phone/webhook_address.h"

#include <fmt/format.h>
#include <optional>

#include "bot/webhook_token.h"
#include "phone/phone_host.h"
#include "phone/phone_link.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::app::phone_data {

namespace fs = std::filesystem;

namespace {

// The curl example puts the target between single quotes, so a quote in it would end the argument
// early. The 0xC2 test finds U+0080 to U+009F in their two-byte UTF-8 form: C2 9B is refused, C2
// A0 is not.
bool unsafe(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\'' || byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// The relay address only while this computer is reached through the relay.
std::optional<std::string> relay_base() {
  auto host = phone::process_phone_host();
  if (!host) return std::nullopt;
  // The online flag and the address are read under one guard, so both come from the same moment.
  auto guard = phone::lock_phone_state(*host);
  if (!host->relay_online) return std::nullopt;
  return phone::relay_address_locked(*host);
}

}  // namespace

LocalEndpoint local_endpoint(const fs::path& phone_folder) {
  LocalEndpoint endpoint;
  std::uint16_t port = 7386;
  if (auto text = system::posix::read_file(phone_folder / "port")) {
    if (auto read = system::parse_plus_unsigned<std::uint16_t>(system::trim(*text))) {
      port = *read;
      endpoint.port_file = true;
    }
  }
  endpoint.base = fmt::format("http://{}:{}", phone::local_ipv4().value_or("127.0.0.1"), port);
  return endpoint;
}

std::expected<WebhookAddress, std::string> webhook_address(const fs::path& data, const fs::path& hub, bool renew) {
  std::error_code ec;
  if (!fs::is_directory(hub, ec)) return std::unexpected("There is no such project.");
  // With renew the token is replaced here, so addresses handed out earlier carry the old one.
  auto token = bot::issue_webhook_token(hub, renew);
  if (!token) return std::unexpected(token.error());
  std::string name = hub.filename().string();
  std::string path = "/hook/v1/" + name + "/" + *token;
  LocalEndpoint local = local_endpoint(data / "mobile");
  WebhookAddress address;
  address.url = local.base + path;
  if (auto relay = relay_base()) address.relay_url = *relay + path;
  address.listening = local.port_file;
  const std::string& target = address.relay_url ? *address.relay_url : address.url;
  if (unsafe(target)) {
    // The log names the project and leaves the target out, because its path contains the token.
    system::log_line("webhook", fmt::format("refused webhook address for {}: unsafe characters in target URL", name));
    return std::unexpected("The webhook address contains unsafe characters.");
  }
  Json sample = Json::object();
  sample["topic"] = "deploy.failed";
  sample["message"] = "build 42 is red";
  sample["ref"] = "url:https://ci.example.com/builds/42";
  // The sample's texts contain no single quote, so the dumped JSON can stand between single quotes
  // as it is.
  address.example = fmt::format("curl -X POST '{}' -H 'Content-Type: application/json' -d '{}'", target, sample.dump());
  system::log_line("webhook", fmt::format("address of {} handed out ({}{})", name,
                                          address.relay_url ? "with the relay" : "local only",
                                          address.listening ? ", listening" : ", not listening now"));
  address.privileged = bot::privileged_webhooks_allowed(hub);
  return address;
}

Json to_json(const WebhookAddress& address) {
  Json out = Json::object();
  out["url"] = address.url;
  if (address.relay_url) out["relayUrl"] = *address.relay_url;
  out["curl"] = address.example;
  out["listening"] = address.listening;
  out["allowPrivileged"] = address.privileged;
  return out;
}

}  // namespace bm::app::phone_data
