/*
 * Finds which signed-in device a request belongs to. The bearer token is hashed and matched with
 * the stored hashes under the phone state lock, and the device counts only while its account is
 * still linked. The notes about seen devices and routes change after both checks pass, so a
 * refused request leaves them alone.
 */
#include "phone/phone_device.h"

#include <fmt/format.h>
#include <optional>

#include "phone/phone_text.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::phone {

std::string bearer_token(const PhoneHeaders& headers) {
  auto it = headers.find("authorization");
  // The name is looked up in lower case, so the header map must already hold lower-case names.
  if (it == headers.end() || it->second.size() < 7 || !it->second.starts_with("Bearer ")) return "";
  return std::string(system::trim(std::string_view(it->second).substr(7)));
}

std::optional<Device> require_device(PhoneReply& reply, PhoneHost& host, const PhoneHeaders& headers, bool via_relay) {
  std::string token = bearer_token(headers);
  if (token.empty()) {
    reply = json_error_reply(401, "Sign in again.");
    return std::nullopt;
  }
  std::string hash = system::sha256_hex(token);
  // Held until the return, because found points into the account's own device list and is copied
  // out last.
  auto guard = lock_phone_state(host);
  const Device* found = nullptr;
  for (const Device& device : host.account.devices) {
    // Every stored hash is compared whole, so the time taken tells nothing of the match.
    if (same_secret(device.tokenHash, hash) && found == nullptr) found = &device;
  }
  if (found == nullptr) {
    system::log_line("mobile", "refused a request: no valid device token");
    reply = json_error_reply(401, "Sign in again.");
    return std::nullopt;
  }
  bool linked = false;
  for (const Identity& identity : host.account.identities)
    if (identity_key(identity) == found->identity) linked = true;
  if (!linked) {
    reply = json_error_reply(401, "Sign in again.");
    return std::nullopt;
  }
  // The insert succeeds once per id, so later requests from the same device log no new connection.
  if (host.seen_devices.insert(found->id).second)
    system::log_line("mobile", fmt::format("device {} '{}' connected", found->id, found->name));
  DeviceRoute route = via_relay ? DeviceRoute::relay : DeviceRoute::local;
  auto before = host.device_routes.find(found->id);
  if (before == host.device_routes.end() || before->second != route)
    system::log_line("mobile", fmt::format("device {} reaches the Mac {}", found->id,
                                           via_relay ? "through the relay" : "over the Wi-Fi"));
  host.device_routes[found->id] = route;
  return *found;
}

}  // namespace bm::phone
