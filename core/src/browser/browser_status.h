// What the browser panel shows of the agent browser: whether this desktop allows it,
// whether Chrome is there and new enough, whether the agent monitor is up and how many
// agent windows exist.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "browser/chrome_launcher.h"
#include "browser/window_registry.h"
#include "system/json.h"

namespace bm::browser {

inline constexpr std::string_view kWaylandNotice =
    "Wayland에서는 아직 Browser Use를 지원하지 않습니다. X11 세션으로 로그인하면 쓸 수 있습니다.";

struct BrowserStatus {
  ChromeBinary chrome;
  std::optional<std::string> app_store_notice;
  std::optional<std::string> wayland_notice;
  std::size_t window_count = 0;
  bool platform_supported = false;
  bool app_store_disabled = false;
  bool wayland_unsupported = false;
  bool screen_recording = false;
  bool accessibility = false;
  bool virtual_display_active = false;
};

// Looks Chrome up (it may run `--version`), so it belongs on a blocking worker.
BrowserStatus browser_status(ChromeDriver& driver);
// The record under the keys the panel reads; the notices only when they apply.
Json browser_status_json(const BrowserStatus& status);

}  // namespace bm::browser
