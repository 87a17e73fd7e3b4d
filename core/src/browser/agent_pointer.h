#pragma once
// Clicks, drags, hovers and scrolls in agent windows through the agent's own XTEST pointer,
// so the user's pointer stays where it is. Points are window pixels from its top-left.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "browser/agent_input.h"

namespace bm::browser {

[[nodiscard]] std::expected<void, std::string> click_window(std::uint32_t window, std::string_view button,
                                                            std::uint32_t count, double x, double y,
                                                            const AgentWindowSet& agent_windows);
[[nodiscard]] std::expected<void, std::string> drag_window(std::uint32_t window, double from_x, double from_y,
                                                           double to_x, double to_y,
                                                           const AgentWindowSet& agent_windows);
[[nodiscard]] std::expected<void, std::string> hover_window(std::uint32_t window, double x, double y,
                                                            const AgentWindowSet& agent_windows);
[[nodiscard]] std::expected<void, std::string> scroll_window(std::uint32_t window, std::int32_t dx, std::int32_t dy,
                                                             double x, double y, const AgentWindowSet& agent_windows);

// The wheel notches for a scroll distance: 1 below 40, else one per 40, at most 12.
std::uint32_t scroll_notches(std::int32_t distance);

}  // namespace bm::browser
