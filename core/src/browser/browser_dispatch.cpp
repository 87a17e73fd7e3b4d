/*
 * Settles one tool call and hands it to the operation whose name matches. A call passes the
 * display check first, then gets an owner and normalised arguments, and then goes down a chain of
 * exact name comparisons. Typing and clicking have one more check, of how the call names its
 * target, before their operation runs. Failures travel back as text in the unexpected side, and
 * nothing is kept here between calls.
 */
#include "browser/browser_dispatch.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "browser/browser_do.h"
#include "browser/chrome_driver.h"
#include "browser/chrome_profiles.h"
#include "browser/target_window.h"
#include "system/text.h"

namespace bm::browser {

namespace {

// Who the call acts for: the owner of windows it opens, and the pid recorded with them.
struct Caller {
  std::string owner;
  std::optional<std::uint32_t> pid;
};

// The user's Chrome profiles as loose profile names are matched against them.
ProfileSource chrome_profile_source() {
  // Building the source reads nothing; the profiles are read each time the function inside it is
  // called.
  return {[] {
    std::vector<ProfileName> names;
    for (auto& profile : read_chrome_profiles(chrome_user_data_dir()).profiles)
      names.push_back({std::move(profile.folder), std::move(profile.name)});
    return names;
  }};
}

bool finite_number(const Json& args, std::string_view key) {
  auto found = args.find(key);
  return found != args.end() && found->is_number() && std::isfinite(found->get<double>());
}

}  // namespace

// Only a complete pair counts: x 10 with y 20 passes, while x alone, x with y1, or the string "10"
// does not.
bool has_coordinate_target(const Json& args) {
  if (!args.is_object()) return false;
  return (finite_number(args, "x") && finite_number(args, "y")) ||
         (finite_number(args, "x1") && finite_number(args, "y1"));
}

// A finite coordinate pair wins, so a selector sent beside x and y is let through. Without a pair,
// one non-null key of the list is enough to refuse; a key set to null counts as absent.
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
  if (auto refused = display_refusal(driver)) return std::unexpected(*refused);
  // Only browser_do and browser_open get this settled owner. The other operations that take a
  // caller receive the argument as it came, untrimmed and possibly empty.
  Caller who{caller ? std::string(system::trim(*caller)) : std::string(), caller_pid};
  if (who.owner.empty()) who.owner = "agent";
  if (who.owner == "user") who.pid.reset();
  const Json normalized = normalize_browser_args(tool, args, profiles.profiles ? profiles : chrome_profile_source());

  if (tool == "browser_do") return run_browser_do(driver, normalized, who.owner, who.pid);
  if (tool == "browser_open") return browser_open(driver, normalized, who.owner, who.pid);
  if (tool == "browser_tabs") return browser_tabs(driver, normalized, caller);
  if (tool == "browser_type") {
    // `refused` is an expected here, so `!refused` is the case that holds an error, the reverse of
    // the optional tested at the top.
    if (auto refused = refuse_element_target(normalized); !refused) return std::unexpected(refused.error());
    return browser_type(driver, normalized, caller);
  }
  if (tool == "browser_state") return browser_state(driver, normalized, caller);
  if (tool == "browser_click") {
    if (auto refused = refuse_text_target(normalized); !refused) return std::unexpected(refused.error());
    return browser_click(driver, normalized, caller);
  }
  if (tool == "browser_close") return browser_close(driver, normalized, caller);
  if (tool == "browser_profiles") {
    BrowserToolOutput out;
    out.text = format_chrome_profiles();
    return out;
  }
  if (tool == "browser_read_text") return browser_read_text(driver, normalized, caller);
  if (tool == "browser_screenshot") return browser_screenshot(driver, normalized, caller);
  return std::unexpected(fmt::format("unknown browser tool: {}", tool));
}

}  // namespace bm::browser
