/*
 * Decides which of the window layer's plugin commands a page may call. The constructor turns a
 * fixed table of plugins into manifests of permissions, then resolves the built-in capability
 * against them into a map from command key to grants. check() looks a key up in that map and tests
 * the page's origin and window label, and goes to the manifests only to word a refusal. Nothing
 * changes either map after construction, so the one instance behind permission_authority() is
 * read-only for its callers.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "system/glob.h"

namespace bm::app::shell {
namespace {

// Source form of one plugin's manifest. The views point at string literals, so a table can be
// copied or returned freely; a view into a temporary string would dangle.
struct PluginTable {
  std::string_view name;
  // Spelled with underscores, as in command keys; permission identifiers use the dashed form.
  std::vector<std::string_view> commands;
  // Holds names local to the plugin ("allow-emit") or, with a colon, full identifiers of other
  // plugins ("core:path:default"). nullopt means that "default" can't be granted at all, while an
  // empty vector is a set that grants nothing.
  std::optional<std::vector<std::string_view>> default_set;  // "all": every allow permission
  // Takes precedence over default_set, which the tables that set this flag leave empty.
  bool default_is_all = false;
};

// The table order doesn't matter: "core" comes first yet names plugins listed after it, because
// grants are resolved only once every manifest is stored. An "allow-" entry that a grant reaches
// must match a command of its table in dashed form, or construction throws.
std::vector<PluginTable> plugin_tables() {
  return {
      {"core",
       {},
       std::vector<std::string_view>{"core:path:default", "core:event:default", "core:window:default",
                                     "core:webview:default", "core:app:default", "core:image:default",
                                     "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", "version", "framework_version"},
       std::vector<std::string_view>{"allow-version", "allow-name", "allow-framework-version", "allow-identifier",
                                     "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                     "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       std::vector<std::string_view>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       std::vector<std::string_view>{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       std::vector<std::string_view>{},
       true},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       std::vector<std::string_view>{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                                     "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, std::vector<std::string_view>{"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       std::vector<std::string_view>{},
       true},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       std::vector<std::string_view>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                     "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       std::vector<std::string_view>{
           "allow-get-all-windows",    "allow-scale-factor",       "allow-inner-position",
           "allow-outer-position",     "allow-inner-size",         "allow-outer-size",
           "allow-is-fullscreen",      "allow-is-minimized",       "allow-is-maximized",
           "allow-is-focused",         "allow-is-decorated",       "allow-is-resizable",
           "allow-is-maximizable",     "allow-is-minimizable",     "allow-is-closable",
           "allow-is-visible",         "allow-is-enabled",         "allow-title",
           "allow-current-monitor",    "allow-primary-monitor",    "allow-monitor-from-point",
           "allow-available-monitors", "allow-cursor-position",    "allow-theme",
           "allow-is-always-on-top",   "allow-activity-name",      "allow-scene-identifier",
           "allow-internal-toggle-maximize"}},
      // Declared for the passkey prompt; no capability grants it and no plugin serves it.
      {"bmpasskey", {"passkey"}, std::nullopt},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       std::vector<std::string_view>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
}

// The one capability: the plugins' default sets and four window actions.
constexpr std::string_view kDefaultCapability[] = {"core:default", "core:window:allow-close",
                                                   "core:window:allow-minimize", "core:window:allow-start-dragging",
                                                   "core:window:allow-toggle-maximize"};

// Used as a glob pattern in the grants; having no special characters, it matches only this exact
// label.
constexpr std::string_view kMainLabel = "main";
// Window-label patterns are globs with "*", "?" and "[...]" classes.
constexpr system::GlobSyntax kLabelGlob{.question_mark = true, .classes = true};

// Turns a command name into the form used in permission identifiers: "set_size" becomes
// "set-size".
std::string dashed(std::string_view command) {
  std::string name(command);
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

// Drops the "core:" prefix, so "core:window" gives "window" and "updater" stays as it is. Plugins
// named "core:x" and "x" would therefore share their command keys, so such a pair must not be
// added to the table.
std::string_view short_name(std::string_view plugin) {
  return plugin.starts_with("core:") ? plugin.substr(5) : plugin;
}

// Builds the key that check() is asked about: "core:window" and "set_size" give
// "plugin:window|set_size". The command keeps its underscores here, unlike in permission
// identifiers.
std::string command_key(std::string_view plugin, std::string_view command) {
  return fmt::format("plugin:{}|{}", short_name(plugin), command);
}

}  // namespace

// Works in two passes, manifests first and grants second, since a default set may refer to any
// plugin. An inconsistency between the tables and the capability throws std::logic_error instead
// of being skipped.
PermissionAuthority::PermissionAuthority() {
  for (const auto& table : plugin_tables()) {
    PermissionManifest manifest;
    for (auto command : table.commands) {
      for (std::string_view verb : {"allow", "deny"}) {
        Permission permission;
        // "set_size" yields "allow-set-size" and "deny-set-size", each listing the command on its
        // own side only.
        permission.identifier = fmt::format("{}-{}", verb, dashed(command));
        (verb == "allow" ? permission.allow : permission.deny).emplace_back(command);
        // The map's key is copied from the identifier before the value takes over the permission's
        // strings, so using both in one call is sound.
        manifest.permissions.emplace(permission.identifier, std::move(permission));
      }
    }
    if (table.default_is_all) {
      manifest.default_set.emplace();
      // Only the "allow-" names go in, without a plugin prefix; grant adds that when it expands
      // the set.
      for (auto command : table.commands) manifest.default_set->push_back("allow-" + dashed(command));
    } else if (table.default_set) {
      manifest.default_set.emplace(table.default_set->begin(), table.default_set->end());
    }
    m_manifests.emplace(std::string(table.name), std::move(manifest));
  }

  // Resolves "plugin:permission" (or "plugin:default") into the commands it allows.
  std::function<void(std::string_view)> grant = [&](std::string_view identifier) {
    // The last colon separates the two parts because plugin names may contain one:
    // "core:window:allow-close" splits into "core:window" and "allow-close".
    auto colon = identifier.rfind(':');
    if (colon == std::string_view::npos) throw std::logic_error("a permission without its plugin");
    auto plugin = identifier.substr(0, colon);
    auto name = identifier.substr(colon + 1);
    auto manifest = m_manifests.find(std::string(plugin));
    if (manifest == m_manifests.end()) throw std::logic_error("a permission of an unknown plugin");
    // "default" can't clash with a permission, as those all start with "allow-" or "deny-".
    if (name == "default") {
      if (!manifest->second.default_set) throw std::logic_error("a plugin without a default set");
      // Recurses for each entry, which is why grant is a std::function that captures itself by
      // reference. From "core:default", the entry "core:app:default" is passed on unchanged;
      // inside that set "allow-version" has no colon and becomes "core:app:allow-version".
      for (const auto& entry : *manifest->second.default_set)
        grant(entry.find(':') == std::string::npos ? fmt::format("{}:{}", plugin, entry) : entry);
      return;
    }
    auto permission = manifest->second.permissions.find(std::string(name));
    if (permission == manifest->second.permissions.end()) throw std::logic_error("an unknown permission");
    // A "deny-" permission has an empty allow list, so granting one would add nothing, and it
    // would not withdraw an earlier grant either.
    for (const auto& command : permission->second.allow) {
      if (!system::glob_well_formed(kMainLabel, kLabelGlob))
        throw std::logic_error("the window-label pattern is no glob");
      // Assigns rather than appends, so a command reached twice still has a single grant.
      // "core:window:allow-close" ends up as "plugin:window|close", for local content in the main
      // window.
      m_granted[command_key(plugin, command)] = {CommandGrant{true, {std::string(kMainLabel)}}};
    }
  };
  for (auto identifier : kDefaultCapability) grant(identifier);
}

// Allows the call as soon as one grant fits both the content's origin and the label. An unknown
// key, a foreign page and a wrong window all get the same refusal text.
[[nodiscard]] std::expected<void, std::string> PermissionAuthority::check(std::string_view key, std::string_view label,
                                                            bool local) const {
  if (auto found = m_granted.find(std::string(key)); found != m_granted.end()) {
    for (const auto& grant : found->second) {
      // Every grant made by the constructor is local-only, so a page with other content is refused
      // whatever its window label.
      if (grant.local_only && !local) continue;
      for (const auto& pattern : grant.label_patterns)
        if (system::glob_match(pattern, label, kLabelGlob)) return {};
    }
  }
  // "plugin:window|set_size" is allowed by "core:window:allow-set-size".
  std::string permission(key);
  // Any other shape of key is reported as its own permission name. The prefix holds no bar, so the
  // bar found below is at index 7 or later and the length "bar - 7" can't wrap around.
  if (key.starts_with("plugin:") && key.find('|') != std::string_view::npos) {
    auto bar = key.find('|');
    auto plugin = key.substr(7, bar - 7);
    // Undoes short_name for the message: "updater" is a manifest name already, while "window" is
    // not and becomes "core:window".
    std::string manifest = m_manifests.contains(std::string(plugin)) ? std::string(plugin) : fmt::format("core:{}", plugin);
    permission = fmt::format("{}:allow-{}", manifest, dashed(key.substr(bar + 1)));
  }
  return std::unexpected(
      fmt::format("{} not allowed. Permissions associated with this command: {}", key, permission));
}

// Built on the first call, with initialisation that is thread-safe by the language. If the
// constructor throws, the exception reaches that caller and the next call tries again.
const PermissionAuthority& permission_authority() {
  static const PermissionAuthority authority;
  return authority;
}

}  // namespace bm::app::shell
