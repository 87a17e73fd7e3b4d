#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "system/app_settings.h"
#include "system/json.h"

namespace bm::system {

// What the window shows of the settings: every setting's current value and the
// agent's request that waits for the user, if any.
struct AppSettingsView {
  std::map<std::string, std::string> values;  // by name
  std::optional<PendingPermission> pending_permission;
  bool operator==(const AppSettingsView&) const = default;
};

Json to_json(const AppSettingsView& view);

// A one-word settings file's content trimmed at both ends; none when the file is
// missing, unreadable or blank.
std::optional<std::string> read_word_file(const std::filesystem::path& data, std::string_view file);

// Read afresh each call; never fails.
AppSettingsView app_settings_view(const std::filesystem::path& data);

// The user's own change from the window: no permission guard, and a waiting agent
// request for the same setting is settled by it. "dismiss_permission" turns the
// request away; "tour_closed" records the tour as seen. Errors are one sentence.
[[nodiscard]] std::expected<AppSettingsView, std::string> app_setting_set_user(const std::filesystem::path& data,
                                                                               std::string_view name,
                                                                               std::string_view value);

}  // namespace bm::system
