/*
 * Picks the window a tool call acts on and holds the checks that can refuse the call.
 * resolve_target_window turns the arguments and the caller into a window id, under the registry
 * lock, and marks that window as active. The other functions each test one rule and return an
 * error text when it is broken; they send no input themselves, so a caller must run them before it
 * does.
 */
#include "browser/target_window.h"

#include <fmt/format.h>
#include <optional>

#include "browser/address_rules.h"
#include "browser/browser_dispatch.h"
#include "system/text.h"

namespace bm::browser {

namespace {

// Compared as substrings of the lowered label, so new entries must be in lower case.
constexpr std::string_view kPaymentPhrases[] = {"pay now", "complete purchase", "place order", "결제하기", "결제 완료"};

// Trimmed; empty, missing and "user" all mean the user.
std::optional<std::string> agent_caller(std::optional<std::string_view> caller) {
  if (!caller) return std::nullopt;
  auto trimmed = system::trim(*caller);
  if (trimmed.empty() || trimmed == "user") return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<std::uint32_t, std::string> resolve_target_window(ChromeDriver& driver, const Json& args,
                                                                std::optional<std::string_view> caller) {
  const auto agent = agent_caller(caller);
  std::optional<std::uint32_t> named;
  if (args.is_object()) {
    auto key = args.find("window");
    if (key == args.end()) key = args.find("tab");
    // Any other type, such as "3" or -1, is ignored as if no window had been named, and the
    // default choice below applies.
    if (key != args.end() && key->is_number_unsigned())
      named = static_cast<std::uint32_t>(key->get<std::uint64_t>() & 0xffffffffu);
  }
  // Held to the end, so the window cannot change hands between the ownership check and the
  // activity mark.
  std::lock_guard lock(driver.registry);
  std::uint32_t id = 0;
  if (named) {
    auto found = driver.windows.find(*named);
    if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} is not open", *named));
    // Only agents are held to their own windows; the user may name any open one.
    if (agent && found->second.agent != *agent)
      return std::unexpected(fmt::format("window {} belongs to another caller", *named));
    id = *named;
  } else if (!agent) {
    // The last used window wins for the user; the end of window_order is the fallback when none is
    // recorded.
    if (driver.last_used_window)
      id = *driver.last_used_window;
    else if (!driver.window_order.empty())
      id = driver.window_order.back();
    else
      return std::unexpected(std::string(kNoWindowOpen));
  } else {
    bool found_own = false;
    // Walks from the newest window back and stops at the first one this agent owns. Ids without a
    // record are passed over.
    for (auto it = driver.window_order.rbegin(); it != driver.window_order.rend() && !found_own; ++it) {
      auto found = driver.windows.find(*it);
      if (found != driver.windows.end() && found->second.agent == *agent) {
        id = *it;
        found_own = true;
      }
    }
    if (!found_own) return std::unexpected(std::string(kNoWindowOpen));
  }
  // The lookup is repeated because an id taken from last_used_window has not been checked against
  // the records.
  if (auto found = driver.windows.find(id); found != driver.windows.end())
    found->second.last_activity = std::chrono::steady_clock::now();
  return id;
}

// Judges the address stored in the window's record. An unknown id passes, so this does not replace
// the check that the window exists.
std::expected<void, std::string> check_window_url_allowed(ChromeDriver& driver, std::uint32_t id) {
  std::lock_guard lock(driver.registry);
  auto found = driver.windows.find(id);
  if (found != driver.windows.end() && is_restricted_browser_url(found->second.url))
    return std::unexpected(std::string("blocked access to restricted browser URL scheme"));
  return {};
}

std::expected<void, std::string> refuse_text_target(const Json& args) {
  // Element targets are refused even when coordinates are given; after that, coordinates make a
  // "text" key acceptable.
  if (auto refused = refuse_element_target(args); !refused) return refused;
  if (!args.is_object() || has_coordinate_target(args)) return {};
  if (auto text = args.find("text"); text != args.end() && text->is_string())
    return std::unexpected(std::string(kUseCoordinates));
  return {};
}

// Refuses on either sign: "payment_final" set to true, or a label holding a payment phrase. "PAY
// NOW (2 items)" is lowered and contains "pay now", so it is refused. Values of other types are
// ignored.
std::expected<void, std::string> check_payment_step(const Json& args) {
  if (!args.is_object()) return {};
  bool refuse = false;
  if (auto final = args.find("payment_final"); final != args.end() && final->is_boolean() && final->get<bool>())
    refuse = true;
  if (auto label = args.find("label"); !refuse && label != args.end() && label->is_string()) {
    const std::string lowered = system::to_lower(label->get_ref<const std::string&>());
    for (auto phrase : kPaymentPhrases)
      if (lowered.find(phrase) != std::string::npos) refuse = true;
  }
  if (refuse)
    return std::unexpected(
        std::string("Final payment confirmation must be completed by the user: use a `handoff` step instead."));
  return {};
}

}  // namespace bm::browser
