// The phone account: the Apple or Google accounts linked to this computer, the phones
// that signed in with them, and the on switch; kept in account.json in the phone folder.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::phone {

struct Identity {
  std::string provider;
  std::string subject;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::string linked;
};

struct Device {
  std::string id;
  std::string name;
  std::string identity;
  std::string tokenHash;
  std::string added;
  std::string seen;
  std::optional<std::string> model;
  std::optional<bool> simulator;
  std::optional<Json> push;
  std::vector<std::string> tutorials;
};

struct AccountFile {
  std::vector<Identity> identities;
  std::vector<Device> devices;
  std::optional<bool> enabled;
};

// provider ":" subject, the only link between a device and its identity.
std::string identity_key(const Identity& identity);

Json to_json(const Identity& identity);
Json to_json(const Device& device);
Json to_json(const AccountFile& account);
[[nodiscard]] std::expected<Identity, std::string> identity_from_json(const Json& value);
[[nodiscard]] std::expected<Device, std::string> device_from_json(const Json& value);
// The file's text: either the object form or the array [identities, devices, enabled].
[[nodiscard]] std::expected<AccountFile, std::string> parse_phone_account(std::string_view text);

// The account in the folder's account.json; empty when missing or unreadable (logged).
AccountFile read_phone_account(const std::filesystem::path& phone_folder);
// Writes account.json (folder made private first); a failure leaves the old file, and so
// does an old file that does not read (logged under "mobile").
std::expected<void, std::string> write_phone_account(const std::filesystem::path& phone_folder,
                                                     const AccountFile& account);

// Letters, digits and , - . _ of a model text, at most 40; none when nothing is kept.
std::optional<std::string> sanitize_device_name(const std::optional<std::string>& text);

}  // namespace bm::phone
