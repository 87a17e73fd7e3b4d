// browser_do: several coordinate steps on one agent window in a single tool call.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "browser/browser_dispatch.h"
#include "browser/window_registry.h"
#include "system/json.h"

namespace bm::browser {

// Runs the normalised "steps" in order; every refusal that can be known beforehand comes
// before the first step. The answer lists each step's outcome, then the window's state.
[[nodiscard]] std::expected<BrowserToolOutput, std::string> run_browser_do(ChromeDriver& driver, const Json& args,
                                                                           const std::string& caller,
                                                                           std::optional<std::uint32_t> caller_pid);

}  // namespace bm::browser
