/*
 * Builds what the window shows for linking a phone: a six-digit connection code, the pairing
 * address with its QR picture, and the linked accounts and devices. phone_link_status gathers it
 * from the PhoneHost under the state lock and renews the code when it is too old.
 * disconnect_device and unlink_account change the account, save it, and return a fresh status the
 * same way. to_json turns that status into the object with the keys the window reads.
 */
#include "phone/phone_link.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <optional>
#include <qrencode.h>
#include <sys/socket.h>
#include <unistd.h>

#include "phone/phone_text.h"
#include "system/log.h"
#include "system/percent.h"
#include "system/unique_fd.h"
#include "vault/tokens.h"

namespace bm::phone {

namespace {

std::string escape_payload(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

std::string label_of(const Identity& identity) {
  if (identity.email) return *identity.email;
  if (identity.name) return *identity.name;
  return identity.subject;
}

}  // namespace

Json to_json(const PhoneLinkStatus& status) {
  Json out = Json::object();
  out["code"] = status.code;
  out["pairingUrl"] = status.pairingUrl;
  out["qrSvg"] = status.qrSvg;
  out["name"] = status.name;
  out["host"] = status.host;
  out["port"] = status.port;
  out["fingerprint"] = status.fingerprint;
  // An absent relay or failure is written as null, so the key is present either way.
  out["relay"] = status.relay ? Json(*status.relay) : Json(nullptr);
  out["relayOnline"] = status.relayOnline;
  out["listening"] = status.listening;
  out["failure"] = status.failure ? Json(*status.failure) : Json(nullptr);
  out["keyChanged"] = status.keyChanged;
  out["accounts"] = Json::array();
  for (const auto& row : status.accounts)
    out["accounts"].push_back(
        Json{{"provider", row.provider}, {"subject", row.subject}, {"shown", row.shown}, {"label", row.label}});
  out["devices"] = Json::array();
  for (const auto& row : status.devices)
    out["devices"].push_back(Json{{"id", row.id}, {"name", row.name}, {"account", row.account}});
  return out;
}

// Connecting a datagram socket makes the system choose a route and with it a local address, which
// getsockname then reads. Without a route there is no answer, and phone_link_status falls back to
// 127.0.0.1.
std::optional<std::string> local_ipv4() {
  system::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in outside{};
  outside.sin_family = AF_INET;
  outside.sin_port = htons(53);
  ::inet_pton(AF_INET, "192.0.2.1", &outside.sin_addr);  // a datagram connect sends nothing
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&outside), sizeof outside) != 0) return std::nullopt;
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&mine), &length) != 0 || mine.sin_family != AF_INET)
    return std::nullopt;
  std::uint32_t address = ntohl(mine.sin_addr.s_addr);
  // Compared in host byte order, where the top bits come first: 127.x.x.x is loopback and 0xA9FE
  // is 169.254, the link-local range. A phone could not reach the computer at either.
  if ((address >> 24) == 127 || (address >> 16) == 0xA9FE || address == 0) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &mine.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

// The caller holds the state lock. Each random byte gives one digit, so 137 gives 7, and the code
// stays text to keep leading zeros. The count of wrong codes starts over with the new code, but
// lockouts and locked_until are left as they are.
std::string new_connection_code(PhoneHost& host, std::string_view reason) {
  std::string bytes = vault::random_bytes(6);
  std::string code;
  for (unsigned char byte : bytes) code += static_cast<char>('0' + byte % 10);
  std::int64_t now = host.now();
  host.code = ConnectionCode{code, now > 0 ? std::optional<std::int64_t>(now) : std::nullopt};
  host.wrong_codes = 0;
  system::log_line("mobile", fmt::format("new connection code ({})", reason));
  return code;
}

std::string qr_svg(std::string_view text) {
  std::string owned(text);
  // The library needs a null-terminated string, hence the copy. Version 0 lets it pick the
  // smallest symbol that fits, and a null result becomes an empty picture.
  QRcode* code = QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_M);
  if (code == nullptr) return "";
  int width = code->width;
  // The 8 extra units are a quiet border of 4 on each side, which scanners need. A symbol 25 wide
  // gets a view of 33, with its modules at 4 to 28.
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\" "
      "data-payload=\"{1}\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><g fill=\"#000\">",
      width + 8, escape_payload(text));
  for (int r = 0; r < width; ++r)
    for (int c = 0; c < width; ++c)
      if (code->data[r * width + c] & 1)
        out += fmt::format("\t<rect x=\"{}\" y=\"{}\" width=\"1\" height=\"1\"/>", c + 4, r + 4);
  out += "</g></svg>";
  QRcode_free(code);
  return out;
}

PhoneLinkStatus phone_link_status(PhoneHost& host) {
  PhoneLinkStatus status;
  std::string key = computer_public_key_text(host);
  {
    auto guard = lock_phone_state(host);
    std::int64_t now = host.now();
    if (!host.code) {
      new_connection_code(host, "first shown");
    } else if (now > 0) {
      // A code without a time counts as made now, so its age is 0 and it stays. A clock set back
      // also keeps the code; otherwise it is replaced at 600 seconds.
      std::int64_t made = host.code->made.value_or(now);
      if (now > made && now - made >= 600) new_connection_code(host, "10 minutes passed");
    }
    status.code = host.code->code;
    status.port = host.listening ? host.port : 0;
    status.host = local_ipv4().value_or("127.0.0.1");
    status.name = host.computer_name;
    status.relay = relay_address_locked(host);
    status.relayOnline = host.relay_online;
    status.listening = host.listening;
    // Each value is percent-encoded, so a computer name with & or = in it cannot break the address
    // into wrong parts.
    status.pairingUrl = fmt::format("brindlemor://pair?h={}&p={}&c={}&n={}&k={}", system::percent_encode(status.host, system::kUnreservedBytes),
                                    status.port, system::percent_encode(status.code, system::kUnreservedBytes), system::percent_encode(status.name, system::kUnreservedBytes),
                                    system::percent_encode(key, system::kUnreservedBytes));
    if (status.relay) status.pairingUrl += "&r=" + system::percent_encode(*status.relay, system::kUnreservedBytes);
    for (const Identity& identity : host.account.identities)
      status.accounts.push_back(
          {identity.provider, identity.subject, identity.provider == "apple" ? "Apple" : "Google", label_of(identity)});
    for (const Device& device : host.account.devices) {
      // Stays empty when no linked identity matches the device.
      std::string account;
      for (const Identity& identity : host.account.identities)
        if (identity_key(identity) == device.identity) {
          account = label_of(identity);
          break;
        }
      status.devices.push_back({device.id, device.name, account});
    }
  }
  // Drawn after the lock is released, so the server's threads do not wait for it.
  status.qrSvg = qr_svg(status.pairingUrl);
  status.fingerprint = key_fingerprint(key);
  status.keyChanged = host.key_changed;
  return status;
}

// The inner block frees the state lock before phone_link_status takes it again. An unknown id
// writes nothing and still returns the current status.
PhoneLinkStatus disconnect_device(PhoneHost& host, const std::string& id) {
  {
    auto guard = lock_phone_state(host);
    std::size_t before = host.account.devices.size();
    std::erase_if(host.account.devices, [&](const Device& d) { return d.id == id; });
    host.seen_devices.erase(id);
    host.device_routes.erase(id);
    if (host.account.devices.size() != before) {
      write_phone_account(host.phone_folder, host.account);
      system::log_line("mobile", fmt::format("device {} disconnected ({} left)", id, host.account.devices.size()));
    }
  }
  return phone_link_status(host);
}

PhoneLinkStatus unlink_account(PhoneHost& host, const std::string& provider, const std::string& subject) {
  // Must have the form identity_key gives, since identities and devices are both matched against
  // it: apple and 123 make apple:123.
  std::string key = provider + ":" + subject;
  {
    auto guard = lock_phone_state(host);
    std::erase_if(host.account.identities, [&](const Identity& i) { return identity_key(i) == key; });
    std::erase_if(host.account.devices, [&](const Device& d) {
      if (d.identity != key) return false;
      host.seen_devices.erase(d.id);
      host.device_routes.erase(d.id);
      return true;
    });
    write_phone_account(host.phone_folder, host.account);
    system::log_line("mobile", fmt::format("unlinked {} account and its phones", provider));
  }
  return phone_link_status(host);
}

}  // namespace bm::phone
