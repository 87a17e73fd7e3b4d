#include "tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "server.h"
#include "system/log.h"

namespace bm::mcp {
namespace {

constexpr std::string_view kBrowserTools[] = {
    "browser_open",  "browser_profiles", "browser_state", "browser_read_text",  "browser_tabs",
    "browser_click", "browser_type",     "browser_do",    "browser_screenshot", "browser_close",
};

// No tool family is part of this build yet: every kind lists nothing.
constexpr std::span<const std::string_view> kNoTools{};

}  // namespace

bool is_browser_tool(std::string_view name) {
  return std::find(std::begin(kBrowserTools), std::end(kBrowserTools), name) != std::end(kBrowserTools);
}

std::span<const std::string_view> tool_catalog(SessionKind) { return kNoTools; }

std::expected<std::string, std::string> dispatch_tool_call(ServerState&, std::string_view name, const Json&) {
  if (is_helper_session() && !is_browser_tool(name)) {
    return std::unexpected(std::string(kHelperRefusal));
  }
  system::log_line("tool", fmt::format("{} failed: not offered by this server", name));
  return std::unexpected(fmt::format("Unknown tool \"{}\".", name));
}

}  // namespace bm::mcp
