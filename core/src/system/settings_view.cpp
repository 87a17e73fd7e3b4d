/*
 * Builds the settings view for the window and applies the user's changes to it. A change is
 * normalised, applied and then checked against the waiting permission request; each successful
 * path ends by reading the view again from the data folder, so the caller gets the state after the
 * change.
 */
#include "system/settings_view.h"

#include <fmt/format.h>
#include <optional>

#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;

Json to_json(const AppSettingsView& view) {
  Json values = Json::object();
  for (const auto& [name, value] : view.values) values[name] = value;
  Json out = Json::object();
  out["values"] = std::move(values);
  if (view.pending_permission) {
    const auto& p = *view.pending_permission;
    // The key is written in both cases, with null for no request, so a reader can count on it.
    out["pendingPermission"] = Json{{"setting", p.setting}, {"value", p.value}, {"by", p.by}};
  } else {
    out["pendingPermission"] = nullptr;
  }
  return out;
}

std::optional<std::string> read_word_file(const fs::path& data, std::string_view file) {
  auto text = posix::read_file(data / file);
  // Text that is not valid UTF-8 is treated like a missing file.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string value(trim(*text));
  if (value.empty()) return std::nullopt;
  return value;
}

AppSettingsView app_settings_view(const fs::path& data) {
  return {tailoring_values(data), load_settings(data).pending_permission};
}

[[nodiscard]] std::expected<AppSettingsView, std::string> app_setting_set_user(const fs::path& data,
                                                                               std::string_view name,
                                                                               std::string_view value) {
  // These two names are actions, so they are handled before normalize_setting gets to see the
  // name.
  if (name == "dismiss_permission" || name == "tour_closed") {
    SettingsFile settings = load_settings(data);
    if (name == "dismiss_permission") {
      settings.pending_permission.reset();
    } else {
      settings.toured = true;
      settings.tour_open = false;
    }
    if (auto saved = save_settings(data, settings); !saved) return std::unexpected(saved.error());
    return app_settings_view(data);
  }
  auto change = normalize_setting(name, value);
  if (!change) return std::unexpected(change.error());
  const std::string& canonical = change->info.name;
  if (auto applied = apply_setting(data, canonical, change->value); !applied) return std::unexpected(applied.error());
  // Loaded only after apply_setting has succeeded, so the copy that may be saved below is not
  // older than the change.
  SettingsFile settings = load_settings(data);
  // Compared by the name normalize_setting returned, not the one the caller passed.
  if (settings.pending_permission && settings.pending_permission->setting == canonical) {
    settings.pending_permission.reset();
    if (auto saved = save_settings(data, settings); !saved) return std::unexpected(saved.error());
  }
  // Reached only when the change and any save succeeded.
  log_line("settings", fmt::format("{} set by user to {}", canonical, change->value));
  return app_settings_view(data);
}

}  // namespace bm::system
