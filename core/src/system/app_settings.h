#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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
std::expected<void, std::string> save_settings(const std::filesystem::path& data, const SettingsFile& settings);
// The saved UI language when it is exactly one of the supported codes.
std::optional<std::string> saved_ui_language(const std::filesystem::path& data);

// The file's text as `save_settings` writes it.
std::string settings_to_text(const SettingsFile& settings);

}  // namespace bm::system
