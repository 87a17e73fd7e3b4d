// The push sender: phones that registered for notifications get them through the
// relay, sealed with each phone's own notification key, so the relay and the push
// services only ever carry sealed data. Only the copy holding relay.lock sends them.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "phone/phone_account.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"
#include "system/json.h"

namespace bm::phone {

// At most 240 characters, then cut at a character boundary to the byte limit; "…" is
// added when anything was cut.
std::string push_text(std::string_view text, std::size_t limit);
// Standard Base64 of a fresh 12-byte nonce, the ChaCha20-Poly1305 ciphertext of the
// payload's JSON and its tag; nothing when the key is not 32 bytes.
std::optional<std::string> seal_push_payload(const Json& payload, std::string_view key);
// A device takes pushes while its account entry carries a push registration.
bool takes_pushes(const Device& device);

// POST push: the requesting device's registration (platform "apns" or "fcm", its token,
// the APNs environment, the phone's 32-byte notification key) replaces the one it had;
// the account is saved. Refusals are 400 with the sentence. The caller holds the state
// lock, which guards the account.
PhoneReply register_push(const Device& device, AccountFile& account, const std::filesystem::path& phone_folder,
                         std::string_view body);
// (device id, registration) of every device that has one, in the account's order.
std::vector<std::pair<std::string, Json>> push_registrations(const std::vector<Device>& devices);

// Posts the item, sealed, through the relay to every device that takes pushes; logs
// each device's outcome and forgets a registration the push service says is gone.
void send_phone_push(PhoneHost& host, std::string_view relay_base, const Json& item);

// Starts "phone-push" when there is a relay, this copy holds relay.lock, a device takes
// pushes and no push thread runs yet.
void start_push_sender(PhoneHost& host);
// The body of "phone-push": every 3 seconds, new items for the devices, until none
// takes pushes (or the host is told to stop).
void push_loop(PhoneHost& host);
// One calendar reminder, sent at once to the devices that take pushes.
void push_calendar_reminder(PhoneHost& host, std::string_view title, std::string_view subtitle, std::string_view body);

}  // namespace bm::phone
