/*
 * Converts the phone account between its records in memory and the JSON text of account.json. On
 * the way in, the text is parsed, split into its three parts and handed record by record to the
 * readers, which bring each one to object form before checking its fields. The first problem found
 * travels up unchanged as a sentence, and no half-filled account is returned. Reading from disk
 * turns such a problem into an empty account, so writing parses the existing file again before
 * replacing it. Nothing here takes a lock; callers that share an account must guard it around both
 * the change and the write.
 */
#include "phone/phone_account.h"

#include <fmt/format.h>
#include <optional>

#include "phone/phone_text.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::phone {

namespace fs = std::filesystem;

namespace {

// Reads a required field: a missing key and a value of another type, null included, are separate
// errors. An empty string passes.
std::expected<std::string, std::string> text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return it->get<std::string>();
}

// Unlike text_of, takes a missing key and an explicit null as the same thing, no value. This is
// what lets the array form leave a gap: null holds the place of an absent email so that the later
// values keep their positions.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

// Reads every element through the given reader and stops at the first one that fails, so one bad
// record rejects the whole list. A null pointer means the key was absent and gives an empty list,
// whereas a JSON null in the file is not an array and is an error.
template <typename T, typename Read>
std::expected<std::vector<T>, std::string> list_of(const Json* value, const char* key, Read read) {
  std::vector<T> out;
  if (value == nullptr) return out;
  if (!value->is_array()) return std::unexpected(fmt::format("invalid type for `{}`: expected a sequence", key));
  for (const Json& element : *value) {
    auto record = read(element);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

// An array given for a record holds its values in key order; trailing ones may be left out.
template <std::size_t N>
std::expected<Json, std::string> keyed(const Json& value, const char* const (&keys)[N], const char* what) {
  // Objects pass through unchecked, so unknown keys are ignored and missing ones are left for the
  // field readers to report.
  if (value.is_object()) return value;
  if (!value.is_array()) return std::unexpected(fmt::format("invalid type: expected {} object", what));
  // Keeps the index into keys below in range; more values than keys would have no name to go
  // under.
  if (value.size() > N) return std::unexpected(fmt::format("invalid length {}, expected {} elements", value.size(), N));
  Json out = Json::object();
  // For example ["a", "b"] read as an identity becomes {"provider": "a", "subject": "b"}, which
  // identity_from_json then refuses because `linked` is missing.
  for (std::size_t i = 0; i < value.size(); ++i) out[keys[i]] = value[i];
  return out;
}

// The order matters as much as the names, since array records are read by position. A key inserted
// in the middle would shift the values of every record stored as an array. As `linked` is required
// and stands last, an identity array needs all five values; a device array may stop after the
// sixth, `seen`.
constexpr const char* kIdentityKeys[] = {"provider", "subject", "email", "name", "linked"};
constexpr const char* kDeviceKeys[] = {"id",    "name",  "identity",  "tokenHash", "added",
                                       "seen",  "model", "simulator", "push",      "tutorials"};

// Keeps three states apart: true, false, and never set, which is how both a missing key and null
// are read.
std::expected<std::optional<bool>, std::string> enabled_of(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return std::unexpected("invalid type for `enabled`: expected a boolean");
  return std::optional<bool>(value->get<bool>());
}

}  // namespace

// Device.identity holds this same string, for example "google:123" for provider "google" and
// subject "123". A change of the format would cut stored devices off from their identities.
std::string identity_key(const Identity& identity) { return identity.provider + ":" + identity.subject; }

Json to_json(const Identity& identity) {
  Json out = Json::object();
  out["provider"] = identity.provider;
  out["subject"] = identity.subject;
  // Absent optional values are left out rather than written as null; optional_text reads both the
  // same way.
  if (identity.email) out["email"] = *identity.email;
  if (identity.name) out["name"] = *identity.name;
  out["linked"] = identity.linked;
  return out;
}

Json to_json(const Device& device) {
  Json out = Json::object();
  out["id"] = device.id;
  out["name"] = device.name;
  out["identity"] = device.identity;
  out["tokenHash"] = device.tokenHash;
  out["added"] = device.added;
  out["seen"] = device.seen;
  if (device.model) out["model"] = *device.model;
  // Tests whether a value is present, not whether it is true, so a stored false is written out as
  // well.
  if (device.simulator) out["simulator"] = *device.simulator;
  if (device.push) out["push"] = *device.push;
  if (!device.tutorials.empty()) out["tutorials"] = device.tutorials;
  return out;
}

Json to_json(const AccountFile& account) {
  Json out = Json::object();
  out["identities"] = Json::array();
  for (const auto& identity : account.identities) out["identities"].push_back(to_json(identity));
  out["devices"] = Json::array();
  for (const auto& device : account.devices) out["devices"].push_back(to_json(device));
  // Written even when unset, as null, which enabled_of reads back as unset.
  out["enabled"] = account.enabled ? Json(*account.enabled) : Json(nullptr);
  return out;
}

std::expected<Identity, std::string> identity_from_json(const Json& given) {
  auto object = keyed(given, kIdentityKeys, "an identity");
  if (!object) return std::unexpected(object.error());
  // Refers to the normalized copy held by object, so object has to stay alive until the last field
  // is read.
  const Json& value = *object;
  Identity identity;
  // The pairs carry pointers to the members, so assigning through into fills identity itself
  // although each pair is a copy.
  for (auto [key, into] : {std::pair{"provider", &identity.provider}, std::pair{"subject", &identity.subject},
                           std::pair{"linked", &identity.linked}}) {
    auto text = text_of(value, key);
    if (!text) return std::unexpected(text.error());
    *into = std::move(*text);
  }
  for (auto [key, into] : {std::pair{"email", &identity.email}, std::pair{"name", &identity.name}}) {
    auto text = optional_text(value, key);
    if (!text) return std::unexpected(text.error());
    *into = std::move(*text);
  }
  return identity;
}

std::expected<Device, std::string> device_from_json(const Json& given) {
  auto object = keyed(given, kDeviceKeys, "a device");
  if (!object) return std::unexpected(object.error());
  const Json& value = *object;
  Device device;
  struct Field {
    const char* key;
    std::string* into;
  };
  // The six required texts, checked in this order; the first one missing or of the wrong type
  // decides the error.
  for (Field field : {Field{"id", &device.id}, Field{"name", &device.name}, Field{"identity", &device.identity},
                      Field{"tokenHash", &device.tokenHash}, Field{"added", &device.added},
                      Field{"seen", &device.seen}}) {
    auto text = text_of(value, field.key);
    if (!text) return std::unexpected(text.error());
    *field.into = std::move(*text);
  }
  auto model = optional_text(value, "model");
  if (!model) return std::unexpected(model.error());
  device.model = *model;
  if (auto it = value.find("simulator"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected("invalid type for `simulator`: expected a boolean");
    device.simulator = it->get<bool>();
  }
  // Push data is kept as raw JSON of whatever shape, without a check, and goes back out the same
  // way in to_json.
  if (auto it = value.find("push"); it != value.end() && !it->is_null()) device.push = *it;
  // Null is not accepted here, unlike for `simulator` and `push`: the list is either absent or an
  // array of strings.
  if (auto it = value.find("tutorials"); it != value.end()) {
    if (!it->is_array()) return std::unexpected("invalid type for `tutorials`: expected a sequence");
    for (const Json& id : *it) {
      if (!id.is_string()) return std::unexpected("invalid type for `tutorials`: expected a string");
      device.tutorials.push_back(id.get<std::string>());
    }
  }
  return device;
}

std::expected<AccountFile, std::string> parse_phone_account(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto value = parse_json(text, &duplicates);
  if (!value) return std::unexpected(value.error());
  // A repeated key would leave it open which value counts, so the text is refused and the first
  // such key is named.
  if (!duplicates.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicates.front().key));
  // These point into value, which outlives their use below; null marks a part that is absent.
  const Json* identities = nullptr;
  const Json* devices = nullptr;
  const Json* enabled = nullptr;
  if (value->is_object()) {
    if (auto it = value->find("identities"); it != value->end()) identities = &*it;
    if (auto it = value->find("devices"); it != value->end()) devices = &*it;
    if (auto it = value->find("enabled"); it != value->end()) enabled = &*it;
  } else if (value->is_array()) {
    // The parts go by position and trailing ones may be missing: an empty array is a valid account
    // with nothing in it, and [identities] alone has no devices and no switch setting.
    if (value->size() > 0) identities = &(*value)[0];
    if (value->size() > 1) devices = &(*value)[1];
    if (value->size() > 2) enabled = &(*value)[2];
    if (value->size() > 3) return std::unexpected("invalid length, expected 3 elements");
  } else {
    return std::unexpected("invalid type: expected the phone account");
  }
  AccountFile account;
  // All three parts are read before any is stored, so an error in the last one still returns no
  // account.
  auto ids = list_of<Identity>(identities, "identities", identity_from_json);
  if (!ids) return std::unexpected(ids.error());
  auto devs = list_of<Device>(devices, "devices", device_from_json);
  if (!devs) return std::unexpected(devs.error());
  auto on = enabled_of(enabled);
  if (!on) return std::unexpected(on.error());
  account.identities = std::move(*ids);
  account.devices = std::move(*devs);
  account.enabled = *on;
  return account;
}

AccountFile read_phone_account(const fs::path& phone_folder) {
  fs::path path = phone_folder / "account.json";
  auto bytes = system::posix::read_file(path);
  // A file that cannot be read gives an empty account without a log line, as on a first start;
  // only text that fails to parse is logged.
  if (!bytes) return {};
  auto account = parse_phone_account(*bytes);
  if (!account) {
    system::log_line("mobile", fmt::format("could not read {}: {}", system::display_path(path), account.error()));
    return {};
  }
  return std::move(*account);
}

std::expected<void, std::string> write_phone_account(const fs::path& phone_folder, const AccountFile& account) {
  const fs::path path = phone_folder / "account.json";
  // The account was read as empty from a damaged file: the file is the only copy of the
  // pairings, so it is left for the user rather than replaced by the empty account.
  if (auto bytes = system::posix::read_file(path); bytes) {
    if (auto old = parse_phone_account(*bytes); !old) {
      std::string why = fmt::format("{} does not read: left as it is ({})", system::display_path(path), old.error());
      system::log_line("mobile", why);
      return std::unexpected(std::move(why));
    }
  }
  if (auto made = system::ensure_parent_dir(phone_folder); !made) return std::unexpected(made.error().text());
  // Bytes that are not valid UTF-8 are replaced by the substitute character; the default handler
  // would throw on them, for instance on a broken device name.
  std::string text = to_json(account).dump(2, ' ', false, Json::error_handler_t::replace);
  // Replacing the file in one step keeps a reader from seeing half of it, and the old content
  // stays if the write fails.
  if (auto written = system::write_file_atomic(path, text); !written) return std::unexpected(written.error().text());
  return {};
}

// Device names go through the same cleaning as model texts, so a change to clean_device_model
// changes both.
std::optional<std::string> sanitize_device_name(const std::optional<std::string>& text) {
  return clean_device_model(text);
}

}  // namespace bm::phone
