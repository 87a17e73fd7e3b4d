#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::system {

// An agent's request to raise agent permissions, kept until the user decides.
struct PendingPermission {
  std::string setting;  // catalogue name, "approval" or "mission_grading"
  std::string value;
  std::string by;  // the asking agent's label, or "king"
  bool operator==(const PendingPermission&) const = default;
};

// `settings.json` in the data folder. Unset optionals are absent from the file and
// mean their default; keys this version does not know ride along in `other`.
struct SettingsFile {
  std::optional<std::string> appearance;        // "system" when unset
  std::optional<std::string> language;          // "system" when unset
  std::optional<std::string> alert_sound;       // "loud" when unset
  std::optional<std::string> alert_voice;       // "arms" when unset
  std::optional<bool> commit_co_author;         // on unless false
  std::optional<bool> architecture_map;         // on unless false
  std::optional<bool> ontology_wendrel;         // unset: on when the Wendrel server is detected
  std::optional<std::uint32_t> retention_days;  // 14 when unset; 0 keeps everything
  bool toured = false;
  bool tour_open = false;
  std::optional<PendingPermission> pending_permission;
  Json other = Json::object();  // other top-level keys, in file order
};

// Reads the file afresh; a missing, unreadable or malformed file gives the defaults.
SettingsFile load_settings(const std::filesystem::path& data);
// Replaces the whole file atomically; the error is the file system's text.
[[nodiscard]] std::expected<void, std::string> save_settings(const std::filesystem::path& data, const SettingsFile& settings);
// The saved UI language when it is exactly one of the supported codes.
std::optional<std::string> saved_ui_language(const std::filesystem::path& data);

// The file's text as `save_settings` writes it.
std::string settings_to_text(const SettingsFile& settings);

}  // namespace bm::system

// Tailoring: the three settings kept in `tailoring.json`, only where they differ
// from their defaults (celebration "full", reply_length "standard", mail_dock_badge "off").
namespace bm::system {

using TailoringMap = std::map<std::string, std::string>;

// The stored map, sorted by name; empty when the file is missing or unusable.
TailoringMap load_tailoring(const std::filesystem::path& data);
// Stores one canonical value (a default removes the key) and logs the change.
[[nodiscard]] std::expected<void, std::string> set_tailoring(const std::filesystem::path& data, std::string_view name,
                                               std::string_view value);
// The paragraph the agent rules carry, with the sentence for the chosen reply length.
std::string tailoring_rules_text(const std::filesystem::path& data);

}  // namespace bm::system

// The catalogue of the fifteen settings offered by name, and changes asked for by
// agents and the headquarters commander.
namespace bm::system {

struct SettingInfo {
  std::string name;
  std::vector<std::string> values;  // allowed values, in their fixed order
  std::string help;
};

struct NormalizedSetting {
  SettingInfo info;
  std::string value;  // canonical, spelled as the catalogue spells it
};

std::vector<SettingInfo> setting_catalogue();
// The entry for a loosely written name ("Alert-Sound" finds alert_sound).
std::optional<SettingInfo> describe_setting(std::string_view name);
[[nodiscard]] std::expected<NormalizedSetting, std::string> normalize_setting(std::string_view name, std::string_view value);
// `v` already trimmed and lower-cased: "7", "14", "30", "60", "90", "off" or nothing.
std::optional<std::string> normalize_retention_days(std::string_view v);
// Whether moving from `current` to `value` lets agents do more.
bool widens_agent_permissions(std::string_view name, std::string_view current, std::string_view value);
// Writes a canonical value to the store where that setting lives.
[[nodiscard]] std::expected<void, std::string> apply_setting(const std::filesystem::path& data, std::string_view name,
                                               std::string_view value);
// A one-value file in the data folder: exactly the value's bytes.
[[nodiscard]] std::expected<void, std::string> write_setting_file(const std::filesystem::path& data, std::string_view file,
                                                    std::string_view value);
// A change asked for by `by` (an agent's label, "agent" or "king"); one sentence back
// either way. Agents may lower agent permissions but never raise them.
[[nodiscard]] std::expected<std::string, std::string> request_setting_change(const std::filesystem::path& data, std::string_view name,
                                                               std::string_view value, std::string_view by);

// Each catalogue setting's current value as text, defaults filled in. Never fails.
std::map<std::string, std::string> tailoring_values(const std::filesystem::path& data);
// Whether the Wendrel memory server (`brackenloom-mcp`) is on PATH.
bool wendrel_memory_detected();

// Whether an ontology memory is there for a user who never chose `ontology_wendrel`:
// the programs install the full test at start (a configured remote server, or the
// local program). Until one is installed only the program on PATH counts.
using OntologyMemoryProbe = std::function<bool(const std::filesystem::path& data)>;
void set_ontology_memory_probe(OntologyMemoryProbe probe);

}  // namespace bm::system
