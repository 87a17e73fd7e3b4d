#pragma once
// Keys and text for agent windows, through the agent's own XTEST keyboard after its master
// keyboard was focused on the window: the user's keyboard focus never moves.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browser/agent_input.h"

namespace bm::browser {

std::optional<std::uint32_t> keysym_for_key_name(std::string_view name);
// "Control+t": every part but the last a modifier (unknown ones skipped), the last the key.
[[nodiscard]] std::expected<void, std::string> press_key_combo(std::uint32_t window, std::string_view combo,
                                                               const AgentWindowSet& agent_windows);
// Any Unicode text, one character at a time through a keycode the keyboard map leaves empty.
[[nodiscard]] std::expected<void, std::string> type_text(std::uint32_t window, std::string_view text,
                                                         std::optional<std::pair<double, double>> click_at,
                                                         const AgentWindowSet& agent_windows);

}  // namespace bm::browser
