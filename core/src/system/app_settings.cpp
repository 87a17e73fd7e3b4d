/*
 * Turns settings.json into a SettingsFile and back. Loading goes from the file's bytes through a
 * UTF-8 check and a strict parse in which one bad typed value discards the whole file, so callers
 * get either a full reading or plain defaults. Saving writes the known fields in a fixed order,
 * then the unknown keys carried in the struct. Nothing is cached here, so a change is made by
 * loading, editing the struct and saving it whole.
 */
#include "system/app_settings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

// These names must match the key chain in parse_settings and the keys settings_to_text writes. A
// key missing here could be repeated in the file unnoticed, and could be written from `other` over
// its typed field.
constexpr std::array<std::string_view, 11> kTypedKeys = {
    "appearance",      "language",      "alertSound", "alertVoice", "commitCoAuthor",   "architectureMap",
    "ontologyWendrel", "retentionDays", "toured",     "tourOpen",   "pendingPermission"};

bool is_typed_key(std::string_view key) {
  return std::find(kTypedKeys.begin(), kTypedKeys.end(), key) != kTypedKeys.end();
}

// Why a settings file is refused does not matter: any fault reads as no settings.
template <class T>
using Read = std::expected<T, std::monostate>;
constexpr auto kMalformed = std::unexpected(std::monostate{});

// In the optional readers null counts as unset, the same as a key left out; a value of another
// type is a fault.
[[nodiscard]] Read<std::optional<std::string>> optional_string(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return kMalformed;
  return value.get<std::string>();
}

[[nodiscard]] Read<std::optional<bool>> optional_bool(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) return kMalformed;
  return value.get<bool>();
}

// Null is refused here, unlike in the optional readers, because the two tour flags have no unset
// state.
[[nodiscard]] Read<bool> required_bool(const Json& value) {
  if (!value.is_boolean()) return kMalformed;
  return value.get<bool>();
}

[[nodiscard]] Read<std::optional<std::uint32_t>> optional_days(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Only a plain non-negative integer literal; fractions, exponents and negatives are refused.
  if (!value.is_number_unsigned()) return kMalformed;
  auto days = value.get<std::uint64_t>();
  // 4294967295 is the largest count taken; one more is refused instead of wrapping round to 0,
  // which would mean keep everything.
  if (days > std::numeric_limits<std::uint32_t>::max()) return kMalformed;
  return static_cast<std::uint32_t>(days);
}

[[nodiscard]] Read<std::string> text(const Json& value) {
  if (!value.is_string()) return kMalformed;
  return value.get<std::string>();
}

[[nodiscard]] Read<std::optional<PendingPermission>> optional_pending(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_array()) {
    // The array form is positional: setting, value, by. Saving turns it into the object form.
    if (value.size() != 3) return kMalformed;
    return PendingPermission{BM_TRY(text(value[0])), BM_TRY(text(value[1])), BM_TRY(text(value[2]))};
  }
  if (!value.is_object()) return kMalformed;
  // Each field must be present before it is indexed. Extra fields are tolerated here but are not
  // kept, so the next save drops them.
  for (const char* field : {"setting", "value", "by"})
    if (!value.contains(field)) return kMalformed;
  return PendingPermission{BM_TRY(text(value["setting"])), BM_TRY(text(value["value"])), BM_TRY(text(value["by"]))};
}

[[nodiscard]] Read<SettingsFile> parse_settings(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed || !parsed->is_object()) return kMalformed;
  for (const auto& dup : duplicates) {
    // An empty path means the top level. A repeated typed key makes the file ambiguous and is
    // refused, while a repeated unknown key is let through.
    if (dup.path.empty() && is_typed_key(dup.key)) return kMalformed;
    if (dup.path == std::vector<std::string>{"pendingPermission"} &&
        (dup.key == "setting" || dup.key == "value" || dup.key == "by"))
      return kMalformed;
  }
  SettingsFile out;
  for (const auto& [key, value] : parsed->items()) {
    if (key == "appearance")
      out.appearance = BM_TRY(optional_string(value));
    else if (key == "language")
      out.language = BM_TRY(optional_string(value));
    else if (key == "alertSound")
      out.alert_sound = BM_TRY(optional_string(value));
    else if (key == "alertVoice")
      out.alert_voice = BM_TRY(optional_string(value));
    else if (key == "commitCoAuthor")
      out.commit_co_author = BM_TRY(optional_bool(value));
    else if (key == "architectureMap")
      out.architecture_map = BM_TRY(optional_bool(value));
    else if (key == "ontologyWendrel")
      out.ontology_wendrel = BM_TRY(optional_bool(value));
    else if (key == "retentionDays")
      out.retention_days = BM_TRY(optional_days(value));
    else if (key == "toured")
      out.toured = BM_TRY(required_bool(value));
    else if (key == "tourOpen")
      out.tour_open = BM_TRY(required_bool(value));
    else if (key == "pendingPermission")
      out.pending_permission = BM_TRY(optional_pending(value));
    else
      out.other[key] = value;
  }
  return out;
}

}  // namespace

SettingsFile load_settings(const fs::path& data) {
  auto text = posix::read_file(data / "settings.json");
  if (!text || !is_valid_utf8(*text)) return {};
  return parse_settings(*text).value_or(SettingsFile{});
}

// Fields that are unset, and tour flags that are false, are left out, because a missing key reads
// back as the same state. A retention of 0 is a set value and is written.
std::string settings_to_text(const SettingsFile& s) {
  Json out = Json::object();
  if (s.appearance) out["appearance"] = *s.appearance;
  if (s.language) out["language"] = *s.language;
  if (s.alert_sound) out["alertSound"] = *s.alert_sound;
  if (s.alert_voice) out["alertVoice"] = *s.alert_voice;
  if (s.commit_co_author) out["commitCoAuthor"] = *s.commit_co_author;
  if (s.architecture_map) out["architectureMap"] = *s.architecture_map;
  if (s.ontology_wendrel) out["ontologyWendrel"] = *s.ontology_wendrel;
  if (s.retention_days) out["retentionDays"] = *s.retention_days;
  if (s.toured) out["toured"] = true;
  if (s.tour_open) out["tourOpen"] = true;
  if (s.pending_permission) {
    const auto& p = *s.pending_permission;
    out["pendingPermission"] = Json{{"setting", p.setting}, {"value", p.value}, {"by", p.by}};
  }
  // Typed names in `other` are skipped, so a stray entry there can neither replace a field written
  // above nor bring back one that was unset.
  if (s.other.is_object())
    for (const auto& [key, value] : s.other.items())
      if (!is_typed_key(key)) out[key] = value;
  return system::json_text(out, system::JsonLayout::indented);
}

[[nodiscard]] std::expected<void, std::string> save_settings(const fs::path& data, const SettingsFile& settings) {
  auto written = write_file_atomic(data / "settings.json", settings_to_text(settings));
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::optional<std::string> saved_ui_language(const fs::path& data) {
  auto language = load_settings(data).language;
  // A stored "system" is treated like no choice. An unknown code also gives nothing here, though
  // it stays in the file.
  if (!language || *language == "system") return std::nullopt;
  if (!find_language(*language)) return std::nullopt;
  return language;
}

}  // namespace bm::system
