#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::app::shell {

struct AssetTable;
class PermissionAuthority;

// The scheme the embedded front end is served on, and its forms as policy sources.
inline constexpr std::string_view kAssetScheme = "brindlemor-app";
inline constexpr std::string_view kAssetSchemeSource = "brindlemor-app:";
inline constexpr std::string_view kAssetSchemeOrigin = "http://brindlemor-app.localhost";

// The program's constant configuration: identity, build and bundle settings, the one
// main window, the security policy and the plugin settings. Every value is fixed at
// build time; nothing here reads a file, a setting or the environment.

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// One window of the window list, with the options that shape it on this platform and
// those whose value differs from a plain top-level window.
struct WindowConfig {
  std::string label = "main";
  bool create = true;  // run_app clears it: the setup step makes the window itself
  std::string url = "index.html";
  std::string title = "Brindlemor";
  int width = 1280, height = 820;
  int min_width = 720, min_height = 480;
  std::optional<int> max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = false;  // hidden until the setup step places and shows it
  bool decorations = true;
  std::string title_bar_style = "overlay";
  bool hidden_title = true;
  bool accept_first_mouse = true;
  bool drag_drop_enabled = false;  // drops reach the page as ordinary drag-and-drop events
  bool focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool shadow = true;
  bool incognito = false, zoom_hotkeys_enabled = false;
};

// One content-security-policy directive and its sources, in order.
struct PolicyDirective {
  std::string_view name;
  std::vector<std::string_view> sources;
};

struct AppConfig {
  std::string product_name = "Brindlemor";
  std::string version = "0.1.0";
  std::string identifier = "com.brindlemor.desktop";

  // Build settings: the front end's built folder and, for a development build only,
  // the server the page loads from.
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420/";

  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;

  std::vector<PolicyDirective> policy;
  std::vector<std::string> capabilities;  // identifiers of the capabilities in force

  Json plugins;  // plugin name -> its settings object
  std::vector<WindowConfig> windows;
};

struct PackageInfo {
  std::string name = "Brindlemor";
  SemanticVersion version;
  std::string authors;
  std::string description = "Brindlemor for macOS, Windows and Linux";
  std::string crate_name = "brindlemor-desktop";
};

// What the program hands its window layer at start; owned whole, read-only afterwards.
struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  std::array<unsigned char, 32 * 32 * 4> default_icon{};  // 32 x 32 RGBA, rows top to bottom
  PackageInfo package;
  const PermissionAuthority* permissions = nullptr;
};

// Assembles the context from constants. A malformed constant throws: that is a build
// defect, and the caller ends the process with status 101.
AppContext app_context(const AssetTable& assets);

// The parsed "major.minor.patch" text, or nothing.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The security policy as sent with an HTML document: the directives joined by "; ",
// with the embedded scripts' hashes after the `default-src` sources, since scripts fall
// back to that directive.
std::string content_security_policy(const AppConfig& config, const AssetTable& assets);

// The window of the list labelled "main" whose `create` is set: its `create` is
// cleared and a copy returned for the setup step; nothing when there is none.
std::optional<WindowConfig> take_main_window(AppConfig& config);

// The main window's size for a normal run, in logical pixels: the monitor less a margin
// (32 by 64), within 720 x 480 and 1440 x 880; 1440 x 880 without a monitor.
struct WindowSize {
  int width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};
struct MonitorArea {
  int width_px = 0, height_px = 0;
  double scale = 1;
};
WindowSize main_window_size(std::optional<MonitorArea> monitor);

}  // namespace bm::app::shell
