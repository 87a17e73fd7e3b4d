#include "browser/browser_dispatch.h"

#include <fmt/format.h>

#include <cmath>

#include "browser/address_rules.h"
#include "browser/target_window.h"
#include "system/text.h"

namespace bm::browser {

namespace {

// Who the call acts for: the owner of windows it opens, and the pid recorded with them.
struct Caller {
  std::optional<std::string_view> as_given;
  std::string owner;
  std::optional<std::uint32_t> pid;
};

using Result = std::expected<BrowserToolOutput, std::string>;

// The tools whose window work (capture, input, Chrome itself) is not part of this build
// keep the unknown-tool answer after their argument checks.
Result not_built(std::string_view tool) { return std::unexpected(fmt::format("unknown browser tool: {}", tool)); }

Result open_page(std::string_view tool, const Json& args) {
  std::string url = "about:blank";
  if (const auto found = args.find("url"); found != args.end() && found->is_string())
    url = std::string(system::trim(found->get_ref<const std::string&>()));
  if (auto address = normalize_browser_url(url, true); !address) return std::unexpected(address.error());
  return not_built(tool);
}

Result screenshot(ChromeDriver& driver, std::string_view tool, const Json& args, const Caller& caller) {
  auto id = resolve_target_window(driver, args, caller.as_given);
  if (!id) return std::unexpected(id.error());
  if (auto allowed = check_window_url_allowed(driver, *id); !allowed) return std::unexpected(allowed.error());
  return not_built(tool);
}

bool finite_number(const Json& args, std::string_view key) {
  auto found = args.find(key);
  return found != args.end() && found->is_number() && std::isfinite(found->get<double>());
}

}  // namespace

bool has_coordinate_target(const Json& args) {
  if (!args.is_object()) return false;
  return (finite_number(args, "x") && finite_number(args, "y")) ||
         (finite_number(args, "x1") && finite_number(args, "y1"));
}

std::expected<void, std::string> refuse_element_target(const Json& args) {
  if (!args.is_object() || has_coordinate_target(args)) return {};
  for (std::string_view key : {"selector", "css", "xpath", "element_index", "ref", "target"}) {
    if (auto found = args.find(key); found != args.end() && !found->is_null())
      return std::unexpected(std::string(kUseCoordinates));
  }
  return {};
}

std::expected<BrowserToolOutput, std::string> run_browser_tool(ChromeDriver& driver, std::string_view tool,
                                                               const Json& args, std::optional<std::string_view> caller,
                                                               std::optional<std::uint32_t> caller_pid,
                                                               const ProfileSource& profiles) {
  if (driver.hooks.refusal) {
    if (auto refused = driver.hooks.refusal()) return std::unexpected(*refused);
  }
  Caller who{caller, caller ? std::string(system::trim(*caller)) : std::string(), caller_pid};
  if (who.owner.empty()) who.owner = "agent";
  if (who.owner == "user") who.pid.reset();
  const Json normalized = normalize_browser_args(tool, args, profiles);

  if (tool == "browser_open") return open_page(tool, normalized);
  if (tool == "browser_type") {
    if (auto refused = refuse_element_target(normalized); !refused) return std::unexpected(refused.error());
    return not_built(tool);
  }
  if (tool == "browser_click") {
    if (auto refused = refuse_text_target(normalized); !refused) return std::unexpected(refused.error());
    return not_built(tool);
  }
  if (tool == "browser_screenshot") return screenshot(driver, tool, normalized, who);
  // browser_do, browser_tabs, browser_state, browser_close, browser_profiles and
  // browser_read_text need the window work too; any other name is unknown.
  return not_built(tool);
}

}  // namespace bm::browser
