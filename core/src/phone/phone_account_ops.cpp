/*
 * Answers a phone's requests about its own account data. The account in the host is shared between
 * requests, so each function that touches it takes the phone state lock first, and those that
 * change it write account.json while still holding the lock, which keeps the file in step with
 * memory. Replies and log lines are built after the lock is released, from the caller's device and
 * local values.
 */
#include "phone/phone_account_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "system/log.h"

namespace bm::phone {

namespace {

// Accepts 1 to 32 ASCII letters, digits, hyphens or underscores. The ranges are spelled out so
// that the result does not depend on the locale.
bool is_tutorial_id(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Gives null for an absent text, so the key still appears in the reply, unlike in the stored form,
// where it is left out.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

PhoneReply phone_challenge(PhoneHost& host) {
  Json answer = Json::object();
  answer["nonce"] = issue_challenge(host);
  // The relay key is present only when the host has a relay address.
  if (auto relay = relay_address(host)) answer["relay"] = *relay;
  return json_reply(200, answer);
}

PhoneReply phone_sign_out(PhoneHost& host, const Device& device) {
  {
    auto guard = lock_phone_state(host);
    // The caller's device must not be an element of this list: erasing shifts the elements, and
    // its id is compared during the erase and read again for the log.
    std::erase_if(host.account.devices, [&](const Device& d) { return d.id == device.id; });
    write_phone_account(host.phone_folder, host.account);
  }
  system::log_line("mobile", fmt::format("device {} signed out", device.id));
  return json_reply(200, Json{{"ok", true}});
}

PhoneReply phone_me(PhoneHost& host, const Device& device) {
  Json account = Json::object();
  {
    auto guard = lock_phone_state(host);
    for (const Identity& identity : host.account.identities) {
      // The device stores the joined key, so it is matched against each identity's rebuilt one. If
      // none matches, account stays an empty object rather than becoming an error.
      if (identity_key(identity) != device.identity) continue;
      account["provider"] = identity.provider;
      account["email"] = optional_json(identity.email);
      account["name"] = optional_json(identity.name);
      break;
    }
  }
  Json answer = Json::object();
  answer["device"] = Json{{"id", device.id}, {"name", device.name}};
  answer["account"] = account;
  answer["mac"] = host.computer_name;
  answer["tutorials"] = device.tutorials;
  return json_reply(200, answer);
}

PhoneReply phone_tutorials(PhoneHost& host, const Device& device, std::string_view body) {
  auto value = parse_json(body);
  // Only text that is not JSON is refused. Valid JSON without a `dismissed` array counts as an
  // empty list, which clears what was stored.
  if (!value) return json_error_reply(400, "Invalid tutorial list.");
  std::vector<std::string> kept;
  if (value->is_object()) {
    if (auto it = value->find("dismissed"); it != value->end() && it->is_array()) {
      for (const Json& element : *it) {
        // The limit counts ids kept, not elements seen, so skipped elements use up no room. For
        // example ["a", "a", "b c", 5, "d"] keeps "a" and "d": a duplicate, an id with a space and
        // a number are passed over.
        if (kept.size() >= 64) break;
        if (!element.is_string()) continue;
        // Borrows the string without copying it; get_ref throws on another type, so the is_string
        // check has to come first.
        const std::string& id = element.get_ref<const std::string&>();
        if (is_tutorial_id(id) && std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
      }
    }
  }
  {
    auto guard = lock_phone_state(host);
    for (Device& stored : host.account.devices) {
      if (stored.id != device.id) continue;
      // Replaces the stored list instead of adding to it, so the phone has to send its full list
      // each time.
      stored.tutorials = kept;
      break;
    }
    write_phone_account(host.phone_folder, host.account);
  }
  system::log_line("mobile", fmt::format("device {} saved {} dismissed tutorial(s)", device.id, kept.size()));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["tutorials"] = kept;
  return json_reply(200, answer);
}

}  // namespace bm::phone
