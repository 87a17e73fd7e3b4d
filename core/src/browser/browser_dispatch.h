// The one entry through which every browser tool call reaches the Chrome driver.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browser/tool_args.h"
#include "browser/window_registry.h"
#include "system/json.h"

namespace bm::browser {

inline constexpr std::string_view kUseCoordinates = "Use coordinates now: call browser_screenshot, then x,y";

struct BrowserToolOutput {
  std::string text;
  std::optional<std::pair<std::string, std::string>> image;  // Base64 JPEG, MIME type
  bool unchanged = false;
  std::uint64_t fingerprint = 0;
  bool handoff_timed_out = false;
};

// Refuses desktops that cannot isolate agent input, settles the caller, normalises the
// arguments and runs the tool of that exact name.
[[nodiscard]] std::expected<BrowserToolOutput, std::string> run_browser_tool(ChromeDriver& driver,
                                                                             std::string_view tool, const Json& args,
                                                                             std::optional<std::string_view> caller,
                                                                             std::optional<std::uint32_t> caller_pid,
                                                                             const ProfileSource& profiles = {});

// Agents aim by screenshot coordinates, never by selectors.
[[nodiscard]] std::expected<void, std::string> refuse_element_target(const Json& args);
bool has_coordinate_target(const Json& args);

}  // namespace bm::browser
