#include "commands/chrome.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "browser/chrome_launcher.h"
#include "browser/display_gate.h"
#include "browser/virtual_display.h"
#include "browser/window_capture.h"
#include "browser/window_registry.h"
#include "browser_service.h"
#include "desktop_services.h"
#include "shell/args.h"
#include "system/base64.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

constexpr std::string_view kWaylandNotice =
    "Wayland에서는 아직 Browser Use를 지원하지 않습니다. X11 세션으로 로그인하면 쓸 수 있습니다.";

bool app_store_build() {
  const char* value = std::getenv("BRINDLEMOR_APP_STORE_BUILD");
  return value && (std::string_view(value) == "true" || std::string_view(value) == "1");
}

// The window that the program holds its agent windows in; none before the window is made.
std::shared_ptr<browser::ChromeDriver> driver() { return desktop_app().agent_windows; }

void windows_changed(const browser::ChromeDriver& held) {
  if (const auto* events = desktop_app().events) events->emit("chrome-windows", agent_window_records(held));
}

std::expected<std::uint32_t, std::string> window_id(const Json& args, std::string_view command) {
  auto id = shell::required_arg<std::uint32_t>(args, "windowId", command);
  if (!id) return std::unexpected(id.error());
  return *id;
}

CommandResult chrome_status(const Json&) {
  return run_blocking("chrome_status", []() -> CommandResult {
    bool wayland = browser::wayland_unsupported();
    bool store = app_store_build();
    auto binary = browser::chrome_binary();
    std::size_t count = 0;
    if (auto held = driver()) {
      std::lock_guard lock(held->registry);
      count = held->windows.size();
    }
    Json out = Json::object();
    out["platform_supported"] = !wayland;
    out["app_store_disabled"] = store;
    out["app_store_notice"] = store ? Json(std::string(browser::kAppStoreDisabled)) : Json();
    out["wayland_unsupported"] = wayland;
    out["wayland_notice"] = wayland ? Json(std::string(kWaylandNotice)) : Json();
    out["chrome"] = Json{{"installed", binary.found},
                         {"version", binary.version ? Json(*binary.version) : Json()},
                         {"supported", binary.version_ok || !binary.version},
                         {"bundle_id", binary.found ? binary.program : std::string("google-chrome")}};
    out["screen_recording"] = !wayland;
    out["accessibility"] = !wayland;
    out["virtual_display_active"] = browser::virtual_output_ready();
    out["window_count"] = count;
    return out;
  });
}

CommandResult chrome_windows(const Json&) {
  return run_blocking("chrome_windows", []() -> CommandResult {
    auto held = driver();
    return held ? agent_window_records(*held) : Json::array();
  });
}

CommandResult chrome_frame(const Json& args) {
  constexpr std::string_view kName = "chrome_frame";
  auto id = window_id(args, kName);
  if (!id) return std::unexpected(id.error());
  auto previous = shell::optional_arg<std::string>(args, "prevHash", kName);
  if (!previous) return std::unexpected(previous.error());
  return run_blocking(kName, [id = *id, previous = *previous]() -> CommandResult {
    if (browser::wayland_unsupported()) return std::unexpected(std::string(browser::kWaylandUnsupported));
    auto held = driver();
    auto known = [&] {
      if (!held) return false;
      std::lock_guard lock(held->registry);
      return held->windows.count(id) > 0;
    };
    if (!known()) return std::unexpected(fmt::format("window {} not found", id));
    auto picture = browser::capture_window(id);
    if (!picture) return std::unexpected(picture.error());
    std::string hash = fmt::format("{:016x}", picture->fingerprint);
    Json out = Json::object();
    out["window_id"] = id;
    bool unchanged = previous && *previous == hash;
    out["unchanged"] = unchanged;
    out["hash"] = hash;
    out["width"] = picture->width;
    out["height"] = picture->height;
    if (!unchanged) out["jpeg_base64"] = system::base64_encode(picture->jpeg);
    std::string title, url;
    Json handoff;
    {
      // The window may have left meanwhile: then its picture goes without its page.
      std::lock_guard lock(held->registry);
      if (auto found = held->windows.find(id); found != held->windows.end()) {
        found->second.shot_width = picture->width;
        found->second.shot_height = picture->height;
        title = found->second.title;
        url = found->second.url;
        if (found->second.handoff && !found->second.handoff->done)
          handoff = Json{{"reason", found->second.handoff->reason}, {"started_at_ms", found->second.handoff->started_at_ms}};
      }
    }
    out["title"] = title;
    out["url"] = url;
    out["handoff"] = handoff;
    return out;
  });
}

CommandResult chrome_handoff_done(const Json& args) {
  constexpr std::string_view kName = "chrome_handoff_done";
  auto id = window_id(args, kName);
  if (!id) return std::unexpected(id.error());
  return run_blocking(kName, [id = *id]() -> CommandResult {
    auto held = driver();
    if (!held) return std::unexpected(fmt::format("window {} not found", id));
    if (auto done = browser::mark_handoff_done(*held, id); !done) return std::unexpected(done.error());
    windows_changed(*held);
    return Json(nullptr);
  });
}

const shell::CommandRow kRows[] = {
    {"chrome_frame", "windowId,prevHash", chrome_frame},
    {"chrome_handoff_done", "windowId", chrome_handoff_done},
    {"chrome_status", "", chrome_status},
    {"chrome_windows", "", chrome_windows},
};

}  // namespace

std::span<const shell::CommandRow> chrome_commands() { return kRows; }

}  // namespace bm::app::commands
