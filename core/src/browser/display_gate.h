#pragma once
// Whether the agent browser may run at all on this desktop, and the one way its virtual
// display is brought up.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "browser/virtual_display.h"

namespace bm::browser {

inline constexpr std::string_view kWaylandUnsupported =
    "Dezuraz Eve is not supported on Wayland sessions yet (no second pointer/seat isolation in Wayland portals). Sign "
    "in with an X11 session to use Dezuraz Eve.";
inline constexpr std::string_view kAppStoreDisabled =
    "Dezuraz Eve is disabled in Mac App Store builds because virtual monitors require the DMG (Developer ID) build.";

// True on a Wayland session without an X server that can take the agent monitor, or when
// BRINDLEMOR_FORCE_WAYLAND_UNSUPPORTED forces it.
bool wayland_unsupported();
// Refuses in store builds and on unsupported Wayland sessions; else creates the monitor.
[[nodiscard]] std::expected<std::unique_ptr<AgentDisplay>, std::string> open_agent_display();

}  // namespace bm::browser
