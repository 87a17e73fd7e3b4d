// Which agent window a browser tool call acts on, and the refusals checked before any
// input reaches it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "browser/window_registry.h"
#include "system/json.h"

namespace bm::browser {

inline constexpr std::string_view kNoWindowOpen = "no agent Chrome window is open; call browser_open first";

// The window named by "window" (or "tab" when there is no "window" key), else the
// caller's newest window, or for the user the last used one.
[[nodiscard]] std::expected<std::uint32_t, std::string> resolve_target_window(ChromeDriver& driver, const Json& args,
                                                                              std::optional<std::string_view> caller);
// No input into a window that shows a restricted browser page.
[[nodiscard]] std::expected<void, std::string> check_window_url_allowed(ChromeDriver& driver, std::uint32_t id);
// No click by visible text: only by screenshot coordinates.
[[nodiscard]] std::expected<void, std::string> refuse_text_target(const Json& args);
// No click on a final payment button: the user completes payments through a hand-off.
[[nodiscard]] std::expected<void, std::string> check_payment_step(const Json& args);

}  // namespace bm::browser
