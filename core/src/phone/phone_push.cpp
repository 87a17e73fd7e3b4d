/*
 * Delivers notifications to linked phones through a relay, sealing the text for each phone before
 * it leaves this computer. register_push checks a phone's registration and stores it with its
 * device; start_push_sender then starts one watcher thread per host if a relay is set, the relay
 * lock is held and a device takes pushes. push_loop asks a collector for new items every few
 * seconds and passes them to send_phone_push, which push_calendar_reminder also calls directly.
 * The senders read and change the device list under the phone state lock but make their network
 * calls without it.
 */
#include "phone/phone_push.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "phone/phone_crypto.h"
#include "phone/phone_hooks.h"
#include "phone/phone_relay.h"
#include "phone/phone_threads.h"
#include "system/json.h"
#include "system/base64.h"
#include "system/log.h"
#include "system/text.h"
#include "vault/tokens.h"

namespace bm::phone {

namespace {

std::filesystem::path data_folder_of(const PhoneHost& host) {
  return host.phone_folder.has_parent_path() ? host.phone_folder.parent_path() : host.phone_folder;
}

bool holds_relay_lock(PhoneHost& host) {
  std::lock_guard kept(host.relay_lock_file_lock);
  return host.relay_lock_fd >= 0;
}

bool any_device_takes_pushes(PhoneHost& host) {
  auto guard = lock_phone_state(host);
  for (const Device& device : host.account.devices)
    if (takes_pushes(device)) return true;
  return false;
}

Json badge_value(const PhoneHost& host) {
  auto summary = attention_summary();
  if (!summary) return nullptr;
  Json read = summary(data_folder_of(host));
  if (read.is_object())
    if (auto count = read.find("count"); count != read.end()) return *count;
  return nullptr;
}

// The standard Base64 text of exactly 32 bytes, written canonically; nothing otherwise.
std::optional<std::string> notification_key(const Json& registration) {
  if (!registration.is_object()) return std::nullopt;
  auto key = registration.find("key");
  if (key == registration.end() || !key->is_string()) return std::nullopt;
  const std::string& text = key->get_ref<const std::string&>();
  auto bytes = system::base64_decode(text);
  // Base64 of 32 bytes leaves two spare bits in its 43rd character, so several spellings can mean
  // one key; encoding again and comparing accepts just one.
  if (!bytes || bytes->size() != 32 || system::base64_encode(*bytes) != text) return std::nullopt;
  return bytes;
}

// The relay's answer as one short line: UTF-8, no control characters, 160 characters.
std::string answer_line(std::string_view body) {
  std::string text = system::utf8_lossy(body);
  std::string kept;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < 160;) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = system::utf8_sequence_length(lead);
    // A malformed or cut-off sequence counts as one byte, so the loop moves on and never reads
    // past the end.
    if (length == 0 || i + length > text.size()) length = 1;
    std::string_view one(text.data() + i, length);
    // Besides the ASCII controls this drops U+0080 to U+009F, which UTF-8 writes as C2 80 to C2
    // 9F.
    bool control = lead < 0x20 || lead == 0x7F ||
                   (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
    if (!control) {
      kept += one;
      ++characters;
    }
    i += length;
  }
  return kept;
}

bool apns_token(std::string_view token) {
  if (token.size() < 64 || token.size() > 200) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool fcm_token(std::string_view token) {
  if (token.size() < 32 || token.size() > 4096) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == ':' ||
          c == '_'))
      return false;
  return true;
}

// The registration to keep, or the sentence that refuses it.
std::expected<Json, std::string> read_registration(std::string_view body) {
  auto value = parse_json(body);
  if (!value) return std::unexpected(std::string("The registration could not be read."));
  if (!value->is_object()) return std::unexpected(std::string("The registration names no token."));
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // A missing platform, or one that is not a string, counts as apns; send_phone_push falls back
  // the same way.
  std::string platform = text_member("platform").value_or("apns");
  auto token = text_member("token");
  if (!token) return std::unexpected(std::string("The registration names no token."));
  auto key = text_member("key");
  if (!key || !notification_key(Json{{"key", *key}}))
    return std::unexpected(std::string("The notification key is not 32 bytes."));
  Json out = Json::object();
  if (platform == "fcm") {
    if (!fcm_token(*token)) return std::unexpected(std::string("The FCM token is not one."));
    out["platform"] = "fcm";
    out["token"] = *token;
    out["key"] = *key;
    return out;
  }
  if (platform == "apns") {
    auto environment = text_member("environment");
    if (!environment || (*environment != "sandbox" && *environment != "production"))
      return std::unexpected(std::string("The environment is not sandbox or production."));
    if (!apns_token(*token)) return std::unexpected(std::string("An Apple device token is lower-case hex."));
    out["platform"] = "apns";
    out["token"] = *token;
    out["environment"] = *environment;
    out["key"] = *key;
    return out;
  }
  return std::unexpected(std::string("The platform is not apns or fcm."));
}

}  // namespace

PhoneReply register_push(const Device& device, AccountFile& account, const std::filesystem::path& phone_folder,
                         std::string_view body) {
  auto registration = read_registration(body);
  if (!registration) {
    system::log_line("mobile", fmt::format("device {} push registration refused: {}", device.id, registration.error()));
    return json_error_reply(400, registration.error());
  }
  // Copied before the move below takes the registration away; the log line still needs it.
  std::string platform = (*registration)["platform"].get<std::string>();
  for (Device& stored : account.devices)
    if (stored.id == device.id) {
      stored.push = std::move(*registration);
      break;
    }
  write_phone_account(phone_folder, account);
  system::log_line("mobile", fmt::format("device {} takes push notifications over {}", device.id, platform));
  return json_reply(200, Json{{"ok", true}});
}

// Returns copies, so the caller can use them after freeing the state lock. A JSON null
// registration is passed on here, and send_phone_push filters it out.
std::vector<std::pair<std::string, Json>> push_registrations(const std::vector<Device>& devices) {
  std::vector<std::pair<std::string, Json>> out;
  for (const Device& device : devices)
    if (device.push) out.emplace_back(device.id, *device.push);
  return out;
}

// Cuts to 240 characters, then to limit bytes, and the ellipsis adds 3 bytes on top: 300 ASCII
// letters give 203 bytes with a limit of 200, and 243 with a limit of 900.
std::string push_text(std::string_view text, std::size_t limit) {
  std::string_view kept = system::utf8_first_chars(text, 240);
  kept = system::utf8_prefix(kept, limit);
  std::string out(kept);
  if (kept.size() != text.size()) out += "…";
  return out;
}

std::optional<std::string> seal_push_payload(const Json& payload, std::string_view key) {
  if (key.size() != 32) return std::nullopt;
  std::string plain;
  try {
    // dump throws on text that is not valid UTF-8; the caller then gets nothing instead of an
    // exception.
    plain = payload.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // Fresh for each message, since using a nonce twice with one ChaCha key would give away text. It
  // goes in front of the sealed bytes because the phone needs it to open them.
  std::string nonce = vault::random_bytes(12);
  auto sealed = chacha_seal(key, nonce, plain);
  if (!sealed) return std::nullopt;
  return system::base64_encode(nonce + *sealed);
}

bool takes_pushes(const Device& device) { return device.push && !device.push->is_null(); }

void send_phone_push(PhoneHost& host, std::string_view relay_base, const Json& item) {
  struct Target {
    std::string device;
    Json registration;
  };
  // Filled under the state lock and used after it is freed, so a slow relay does not hold up other
  // users of the state.
  std::vector<Target> targets;
  std::string secret;
  {
    auto guard = lock_phone_state(host);
    for (auto& [id, registration] : push_registrations(host.account.devices))
      if (!registration.is_null()) targets.push_back({std::move(id), std::move(registration)});
    secret = host.relay_secret.value_or(std::string());
  }
  if (targets.empty()) return;
  std::string address = relay_endpoint(relay_base, "/v1/host/push");
  for (const Target& target : targets) {
    auto key = notification_key(target.registration);
    std::optional<std::string> sealed = key ? seal_push_payload(item, *key) : std::nullopt;
    if (!sealed) {
      system::log_line("mobile", fmt::format("device {}: its notification key is unusable; nothing sent", target.device));
      continue;
    }
    const Json& registration = target.registration;
    auto platform_it = registration.find("platform");
    std::string platform =
        platform_it != registration.end() && platform_it->is_string() ? platform_it->get<std::string>() : "apns";
    Json request = Json::object();
    request["platform"] = platform;
    auto token = registration.find("token");
    request["token"] = token != registration.end() ? *token : Json(nullptr);
    // The relay gets the platform and token readable, but the notification itself only in sealed
    // form.
    request["sealed"] = *sealed;
    if (platform == "apns") {
      auto environment = registration.find("environment");
      request["environment"] = environment != registration.end() ? *environment : Json(nullptr);
    }
    auto posted = relay_request(address, "POST",
                                {{"authorization", "Bearer " + secret}, {"content-type", "application/json"}},
                                request.dump(), 20);
    if (!posted) {
      system::log_line("mobile", fmt::format("device {}: the relay is out of reach for a push ({})", target.device,
                                             posted.error()));
    } else if (posted->status == 200) {
      system::log_line("mobile", fmt::format("device {}: push sent over {}, {} bytes sealed", target.device, platform,
                                             sealed->size()));
    } else if (posted->status == 410) {
      system::log_line("mobile",
                       fmt::format("device {}: {} says the app is gone; no more pushes to it", target.device, platform));
      // The list may have changed while the request ran, so the device is looked up again by id.
      // Once the last registration is gone, push_loop finds no takers and stops.
      auto guard = lock_phone_state(host);
      for (Device& device : host.account.devices)
        if (device.id == target.device) {
          device.push.reset();
          break;
        }
      write_phone_account(host.phone_folder, host.account);
    } else {
      system::log_line("mobile", fmt::format("device {}: the relay refused a {} push: {} {}", target.device, platform,
                                             posted->status, answer_line(posted->body)));
    }
  }
}

void start_push_sender(PhoneHost& host) {
  {
    auto guard = lock_phone_state(host);
    if (!host.relay_base) return;
  }
  if (!holds_relay_lock(host) || !any_device_takes_pushes(host)) return;
  bool idle = false;
  // The exchange lets a single caller turn the flag from false to true, so repeated registrations
  // do not start a second watcher.
  if (!host.push_running.compare_exchange_strong(idle, true)) return;
  // The thread's own share keeps the host alive while it runs. shared_from_this needs a host
  // already owned by a shared_ptr and throws otherwise.
  std::shared_ptr<PhoneHost> kept = host.shared_from_this();
  // A nonzero result means that no thread started, so the flag is cleared and a later call can try
  // again.
  if (0 != start_named_thread("phone-push", 96 * 1024, [kept] { push_loop(*kept); })) host.push_running = false;
}

void push_loop(PhoneHost& host) {
  system::log_line("mobile", "push watcher started");
  std::optional<std::string> base;
  {
    auto guard = lock_phone_state(host);
    // Read once: a changed relay address takes effect when the watcher next starts.
    base = host.relay_base;
  }
  // Each thread's collector starts with an empty memory of what it reported.
  PushCollector collect;
  // Without a maker, collect stays empty and each round yields no items, though the thread keeps
  // running.
  if (auto maker = push_collector()) collect = maker(data_folder_of(host), base);
  while (!host.stop) {
    if (!any_device_takes_pushes(host)) {
      system::log_line("mobile", "push watcher stopping: no device takes push notifications");
      break;
    }
    std::vector<Json> items = collect ? collect() : std::vector<Json>{};
    if (!items.empty() && base) {
      Json badge = badge_value(host);
      // At most five items go out per round, all with the same badge count.
      for (std::size_t i = 0; i < items.size() && i < 5; ++i) {
        items[i]["badge"] = badge;
        send_phone_push(host, *base, items[i]);
      }
    }
    // Waits three seconds in 50 ms steps, so a stop is noticed within about one step.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!host.stop && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // From here start_push_sender can start a new watcher, for example when a phone registers after
  // the last registration was dropped.
  host.push_running = false;
}

// Sends on the calling thread, so the caller waits for the relay once per device.
void push_calendar_reminder(PhoneHost& host, std::string_view title, std::string_view subtitle, std::string_view body) {
  std::optional<std::string> base;
  {
    auto guard = lock_phone_state(host);
    base = host.relay_base;
  }
  if (!base || !any_device_takes_pushes(host)) return;
  Json item = Json::object();
  item["kind"] = "calendar";
  item["title"] = push_text(title, 200);
  item["subtitle"] = push_text(subtitle, 200);
  // The 900-byte limit matters only for wide text: 240 characters of four bytes make 960 bytes, so
  // 225 of them are kept.
  item["body"] = push_text(body, 900);
  item["badge"] = badge_value(host);
  send_phone_push(host, *base, item);
}

}  // namespace bm::phone
