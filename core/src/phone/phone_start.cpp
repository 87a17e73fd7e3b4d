/*
 * Opens the listener for phones and webhook senders, or hands back the port when the host already
 * listens. Start calls run one at a time, while the listening flag, port, computer name and
 * account are read under the host's own state lock. The place to bind comes from the environment
 * or a default, and a failed bind falls back in steps before the relay link and the network
 * announcement start. A separate call turns on the account's switch and stores it.
 */
#include "phone/phone_start.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "phone/phone_account.h"
#include "phone/phone_listener.h"
#include "phone/phone_mdns.h"
#include "phone/phone_relay.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::phone {

namespace {
// Callers of start_phone_host are kept apart, so two never open a listener each.
std::mutex g_start;
}  // namespace

ListenPlace phone_listen_place() {
  const char* raw = std::getenv("BRINDLEMOR_PHONE_LISTEN");
  std::string value = raw ? std::string(system::trim(raw)) : std::string();
  std::size_t colon = value.rfind(':');
  // Exactly one colon is accepted, with text before it. An IPv6 address such as "::1:80" has more,
  // so it gives the default place without a log line.
  if (value.empty() || colon == std::string::npos || colon == 0 || value.find(':') != colon)
    return {"::", std::nullopt};
  std::string port = value.substr(colon + 1);
  // Length and digits are tested first so that std::stoul cannot throw: "99999" is parsed and then
  // refused as too large.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    system::log_line("mobile", fmt::format("ignored BRINDLEMOR_PHONE_LISTEN {}: not an address and port", value));
    return {"::", std::nullopt};
  }
  return {value.substr(0, colon), static_cast<std::uint16_t>(std::stoul(port))};
}

std::expected<std::uint16_t, std::string> start_phone_host(const std::shared_ptr<PhoneHost>& host,
                                                           bool with_relay_and_announcer) {
  std::lock_guard serialise(g_start);
  {
    std::unique_lock guard = lock_phone_state(*host);
    if (host->listening) {
      // The port is copied under the lock, which is released before the relay is started.
      std::uint16_t port = host->port;
      guard.unlock();
      // Asked again with the relay: start it when this copy does not serve it yet.
      if (with_relay_and_announcer) start_relay_link(host);
      return port;
    }
  }
  ListenPlace place = phone_listen_place();
  std::uint16_t requested = place.port.value_or(host->requested_port);
  std::string what = requested == 0 ? std::string("any free port") : fmt::format("port {}", requested);
  auto port = listen_for_phones(host, place.address, requested);
  if (!port && place.address == "::") {
    system::log_line("mobile",
                     fmt::format("could not listen on {} for both address kinds: {}; trying IPv4", what, port.error()));
    place.address = "0.0.0.0";
    port = listen_for_phones(host, place.address, requested);
  }
  if (!port && requested != 0) {
    system::log_line("mobile",
                     fmt::format("could not listen on port {}: {}; trying any free port", requested, port.error()));
    port = listen_for_phones(host, place.address, 0);
  }
  if (!port) return port;
  if (!with_relay_and_announcer) {
    system::log_line("mobile",
                     fmt::format("listening for webhooks on port {} (phone relay/push/bonjour deferred)", *port));
    return port;
  }
  start_relay_link(host);
  system::log_line("mobile", fmt::format("listening for phones on port {}", *port));
  std::string name;
  {
    auto guard = lock_phone_state(*host);
    name = host->computer_name;
  }
  // A failed announcement is only logged, since the listener is already open.
  if (auto announced = start_announcer(name, *port, place.address); !announced)
    system::log_line("mobile", fmt::format("could not announce this computer on the Wi-Fi: {}", announced.error()));
  return port;
}

void allow_phones(PhoneHost& host) {
  auto guard = lock_phone_state(host);
  // An unset switch counts as off; one already on returns before the account is written again.
  if (host.account.enabled.value_or(false)) return;
  host.account.enabled = true;
  write_phone_account(host.phone_folder, host.account);
  system::log_line("mobile", "phones may connect to this computer now");
}

}  // namespace bm::phone
