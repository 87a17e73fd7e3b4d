// What the Connect Phone screen shows: the connection code, the pairing link and its QR
// code, where phones reach this computer, and the linked accounts and phones.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/phone_host.h"
#include "system/json.h"

namespace bm::phone {

struct LinkedAccountRow {
  std::string provider, subject, shown, label;
};
struct LinkedDeviceRow {
  std::string id, name, account;
};

struct PhoneLinkStatus {
  std::string code;
  std::string pairingUrl;
  std::string qrSvg;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
  std::optional<std::string> relay;
  bool relayOnline = false;
  bool listening = false;
  std::optional<std::string> failure;
  bool keyChanged = false;
  std::vector<LinkedAccountRow> accounts;
  std::vector<LinkedDeviceRow> devices;
};

Json to_json(const PhoneLinkStatus& status);

// The dotted address of the interface that routes outward; none when there is no such
// address, or it is a loopback or link-local one.
std::optional<std::string> local_ipv4();

// A new 6-digit code; the caller holds the state lock.
std::string new_connection_code(PhoneHost& host, std::string_view reason);
PhoneLinkStatus phone_link_status(PhoneHost& host);
PhoneLinkStatus disconnect_device(PhoneHost& host, const std::string& id);
PhoneLinkStatus unlink_account(PhoneHost& host, const std::string& provider, const std::string& subject);

// The QR code (level M) of the text as SVG with a four-module quiet zone; empty when the
// text does not fit in a QR code.
std::string qr_svg(std::string_view text);

}  // namespace bm::phone
