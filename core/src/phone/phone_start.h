// Bringing the phone companion server up: the listener that phones and webhook senders
// reach, opened once per process and kept for its life.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "phone/phone_host.h"

namespace bm::phone {

// Where the listener binds: both address kinds on every interface, or the address and
// port of BRINDLEMOR_PHONE_LISTEN ("127.0.0.1:0"), which tests set so that nothing
// listens beyond the loopback.
struct ListenPlace {
  std::string address;
  std::optional<std::uint16_t> port;  // none: the host's requested port
};
ListenPlace phone_listen_place();

// Opens the listener when none runs (dual-stack first, then IPv4, then any free port)
// and gives its port; with the announcer asked for, phones on the network can find it
// over multicast DNS and, when this copy holds relay.lock, through the relay.
[[nodiscard]] std::expected<std::uint16_t, std::string> start_phone_host(const std::shared_ptr<PhoneHost>& host,
                                                                         bool with_relay_and_announcer);
// Sets the account's on switch once, when Connect Phone is opened.
void allow_phones(PhoneHost& host);

}  // namespace bm::phone
