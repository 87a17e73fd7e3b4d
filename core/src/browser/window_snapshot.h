#pragma once
// What the driver knows of an agent window: title, address (read from Chrome's address bar
// over the accessibility bus, best effort), place and process; tab switching by shortcut.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "browser/agent_input.h"

namespace bm::browser {

struct WindowSnapshot {
  std::string title;
  std::string url;
  double x = 0, y = 0, width = 0, height = 0;
  std::uint32_t window = 0;
  std::uint32_t pid = 0;
};

struct TabInfo {
  std::string title;
  std::string url;
  std::uint32_t index = 1;
  bool active = true;
};

// None when the window is gone or not shown.
std::optional<WindowSnapshot> window_snapshot(std::uint32_t window);
// The address field's text as an address: https:// put before a bare host and path.
std::string address_from_bar(std::string_view printed);
[[nodiscard]] std::expected<TabInfo, std::string> switch_tab(std::uint32_t window, std::uint32_t index,
                                                             const AgentWindowSet& agent_windows);
[[nodiscard]] std::expected<std::string, std::string> read_page_text(std::uint32_t window);

// Chrome's own shortcuts for the front tab.
[[nodiscard]] std::expected<TabInfo, std::string> new_tab(std::uint32_t window,
                                                          const std::optional<std::string>& address,
                                                          const AgentWindowSet& agent_windows);
[[nodiscard]] std::expected<std::uint32_t, std::string> close_tab(std::uint32_t window,
                                                                  std::optional<std::uint32_t> index,
                                                                  const AgentWindowSet& agent_windows);
[[nodiscard]] std::expected<std::vector<TabInfo>, std::string> list_tabs(std::uint32_t window);

}  // namespace bm::browser
