#include "browser/browser_status.h"

#include <cstdlib>
#include <mutex>

#include "browser/display_gate.h"

namespace bm::browser {

namespace {

bool app_store_build() {
  const char* value = std::getenv("BRINDLEMOR_APP_STORE_BUILD");
  return value && (std::string_view(value) == "true" || std::string_view(value) == "1");
}

}  // namespace

BrowserStatus browser_status(ChromeDriver& driver) {
  BrowserStatus status;
  status.chrome = chrome_binary();
  status.app_store_disabled = app_store_build();
  status.wayland_unsupported = wayland_unsupported();
  {
    std::lock_guard lock(driver.registry);
    status.window_count = driver.windows.size();
  }
  if (auto slot = driver.display_keeper.slot) {
    std::lock_guard lock(slot->mutex);
    status.virtual_display_active = slot->slot.display != nullptr;
  }
  status.platform_supported = !status.wayland_unsupported;
  status.screen_recording = !status.wayland_unsupported;
  status.accessibility = !status.wayland_unsupported;
  if (status.app_store_disabled) status.app_store_notice = std::string(kAppStoreDisabled);
  if (status.wayland_unsupported) status.wayland_notice = std::string(kWaylandNotice);
  return status;
}

Json browser_status_json(const BrowserStatus& status) {
  Json out = Json::object();
  out["chrome"] = Json{{"installed", status.chrome.found},
                       {"version", status.chrome.version ? Json(*status.chrome.version) : Json()},
                       {"supported", status.chrome.version_ok},
                       {"bundle_id", status.chrome.program}};
  out["platform_supported"] = status.platform_supported;
  out["app_store_disabled"] = status.app_store_disabled;
  if (status.app_store_notice) out["app_store_notice"] = *status.app_store_notice;
  out["wayland_unsupported"] = status.wayland_unsupported;
  if (status.wayland_notice) out["wayland_notice"] = *status.wayland_notice;
  out["screen_recording"] = status.screen_recording;
  out["accessibility"] = status.accessibility;
  out["virtual_display_active"] = status.virtual_display_active;
  out["window_count"] = status.window_count;
  return out;
}

}  // namespace bm::browser
