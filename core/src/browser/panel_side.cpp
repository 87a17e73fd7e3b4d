/*
 * Turns JSON records of user input into mouse and keyboard actions on one browser window, and lets
 * an agent wait while the user takes that window over. A record becomes a PanelInput in
 * parse_panel_input; panel_input then marks the window as in use by the user, places it, maps the
 * point and sends the action. handoff_to_user stores a request in the window's record and blocks
 * until it is done, gone or out of time. Window records are touched here only under
 * driver.registry, and the handoff listener is called with that lock released.
 */
#include <algorithm>
#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "browser/agent_keys.h"
#include "browser/agent_pointer.h"
#include "browser/chrome_driver.h"
#include "browser/driver_support.h"
#include "system/log.h"

namespace bm::browser {

namespace {

using namespace tool_support;
using Clock = std::chrono::steady_clock;
constexpr auto kUserPriority = std::chrono::seconds(3);

// A clock set before the epoch gives a negative count; it becomes 0 instead of wrapping to a huge
// unsigned value.
std::uint64_t wall_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A missing, fractional or non-numeric value reads as 0. The clamp runs before the narrowing cast,
// so 3000000000 becomes 2147483647 and not a negative number.
std::int32_t int_arg(const Json& record, std::string_view key) {
  auto found = record.find(key);
  if (found == record.end() || !found->is_number_integer()) return 0;
  auto value = found->get<std::int64_t>();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

std::expected<PanelInput, std::string> parse_panel_input(const Json& record) {
  if (!record.is_object()) return std::unexpected(std::string("panel input must be an object"));
  const std::string kind = string_arg(record, "type").value_or("");
  PanelInput input;
  // Reports the first listed key that does not read as a number. A successful check is what lets
  // the code below dereference number_arg without testing it.
  auto need = [&](std::initializer_list<std::string_view> keys) -> std::expected<void, std::string> {
    for (auto key : keys)
      if (!number_arg(record, key)) return std::unexpected(fmt::format("panel input {} requires `{}`", kind, key));
    return {};
  };
  if (kind == "click") {
    if (auto ok = need({"x", "y"}); !ok) return std::unexpected(ok.error());
    input.kind = PanelInput::Kind::click;
    input.button = string_arg(record, "button").value_or("left");
    // No count means one click, and 7 becomes 3. The cap is applied on 64 bits before the cast, so
    // a huge count cannot wrap to a small one.
    input.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(unsigned_arg(record, "count").value_or(1), 3));
  } else if (kind == "hover") {
    if (auto ok = need({"x", "y"}); !ok) return std::unexpected(ok.error());
    input.kind = PanelInput::Kind::hover;
  } else if (kind == "drag") {
    if (auto ok = need({"x1", "y1", "x2", "y2"}); !ok) return std::unexpected(ok.error());
    input.kind = PanelInput::Kind::drag;
    input.x = *number_arg(record, "x1");
    input.y = *number_arg(record, "y1");
    input.x2 = *number_arg(record, "x2");
    input.y2 = *number_arg(record, "y2");
    // Returns before the shared tail, which dereferences "x" and "y": a drag record need not carry
    // them.
    return input;
  } else if (kind == "scroll") {
    if (auto ok = need({"x", "y"}); !ok) return std::unexpected(ok.error());
    input.kind = PanelInput::Kind::scroll;
    input.dx = int_arg(record, "dx");
    input.dy = int_arg(record, "dy");
  } else if (kind == "type" || kind == "key") {
    auto text = string_arg(record, kind == "type" ? "text" : "key");
    if (!text) return std::unexpected(fmt::format("panel input {} requires `{}`", kind, kind == "type" ? "text" : "key"));
    input.kind = kind == "type" ? PanelInput::Kind::type : PanelInput::Kind::key;
    // Text and keys have no point, so x and y keep their defaults and the shared tail is skipped.
    input.text = *text;
    return input;
  } else {
    return std::unexpected(fmt::format("unknown panel input: {}", kind));
  }
  // Only click, hover and scroll get here, and each has already checked both keys through need.
  input.x = *number_arg(record, "x");
  input.y = *number_arg(record, "y");
  return input;
}

std::expected<void, std::string> panel_input(ChromeDriver& driver, std::uint32_t window, const PanelInput& input) {
  // A refusal leaves before the window's record is changed, so a refused input claims no priority
  // for the user.
  if (auto refused = display_refusal(driver)) return std::unexpected(*refused);
  {
    std::lock_guard lock(driver.registry);
    auto found = driver.windows.find(window);
    if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} not found", window));
    const auto now = Clock::now();
    // Each input restarts the three seconds from now. The mark stays even when placing the window
    // or mapping the point fails below.
    found->second.user_priority_until = now + kUserPriority;
    found->second.last_activity = now;
  }
  if (auto placed = ensure_on_virtual_output(driver, window); !placed) return std::unexpected(placed.error());
  const auto agents = agent_window_ids(driver);
  // Mapped for every kind, but a failure is reported only by the kinds that use a point; typing
  // and key presses go on without one.
  auto at = map_to_window(driver, window, input.x, input.y);
  switch (input.kind) {
    case PanelInput::Kind::click:
      if (!at) return std::unexpected(at.error());
      return click_window(window, input.button, input.count, at->first, at->second, agents);
    case PanelInput::Kind::hover:
      if (!at) return std::unexpected(at.error());
      return hover_window(window, at->first, at->second, agents);
    case PanelInput::Kind::drag: {
      if (!at) return std::unexpected(at.error());
      // Both ends must map before drag_window is called, so a bad end point does not leave a drag
      // half done.
      auto to = map_to_window(driver, window, input.x2, input.y2);
      if (!to) return std::unexpected(to.error());
      return drag_window(window, at->first, at->second, to->first, to->second, agents);
    }
    case PanelInput::Kind::scroll:
      if (!at) return std::unexpected(at.error());
      return scroll_window(window, input.dx, input.dy, at->first, at->second, agents);
    case PanelInput::Kind::type:
      return type_text(window, input.text, std::nullopt, agents);
    case PanelInput::Kind::key:
      return press_key_combo(window, input.text, agents);
  }
  return {};
}

// Calls the listener through a copied shared pointer, so it stays alive if another thread replaces
// it meanwhile, and it runs without the listener lock held. An empty handoff tells it that the
// wait is over.
void notify_handoff(ChromeDriver& driver, std::uint32_t window,
                    std::optional<std::pair<std::string, std::uint64_t>> handoff) {
  std::shared_ptr<const HandoffListener> listener;
  {
    std::lock_guard lock(driver.handoff_listener_lock);
    listener = driver.handoff_listener;
  }
  if (listener && *listener) (*listener)(window, std::move(handoff));
}

// Blocks the calling thread. The result is true when the handoff is done, cleared or its window is
// gone, false on timeout, and an error only when the window is unknown at the start.
std::expected<bool, std::string> handoff_to_user(ChromeDriver& driver, std::uint32_t window, std::string_view reason) {
  const std::uint64_t started = wall_millis();
  std::chrono::seconds timeout{};
  {
    std::lock_guard lock(driver.registry);
    auto found = driver.windows.find(window);
    if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} not found", window));
    found->second.action = fmt::format("Waiting for user: {}", reason);
    found->second.handoff = WindowHandoff{std::string(reason), started, false};
    timeout = driver.handoff_timeout;
  }
  system::log_line("browser", fmt::format("handoff started window={} timeout_s={}", window, timeout.count()));
  notify_handoff(driver, window, std::make_pair(std::string(reason), started));
  // The deadline uses the steady clock, so a change of the system time does not move it; `started`
  // is wall time.
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(driver.registry);
  for (;;) {
    // Looked up again in each round: the wait below releases the registry, so the window may have
    // been erased and an older iterator would dangle.
    auto found = driver.windows.find(window);
    if (found == driver.windows.end() || !found->second.handoff || found->second.handoff->done) {
      if (found != driver.windows.end()) {
        found->second.handoff.reset();
        found->second.action = "Resumed";
      }
      // Unlocked first, so a listener that takes the registry itself does not deadlock.
      lock.unlock();
      notify_handoff(driver, window, std::nullopt);
      system::log_line("browser", fmt::format("handoff completed window={} by=user", window));
      return true;
    }
    const auto now = Clock::now();
    // Tested after the done check, so a handoff finished at the last moment still counts as
    // completed.
    if (now >= deadline) {
      found->second.handoff.reset();
      found->second.action = "Timed out (waiting)";
      lock.unlock();
      notify_handoff(driver, window, std::nullopt);
      system::log_line("browser", fmt::format("handoff timeout window={} action=move_to_waiting", window));
      return false;
    }
    // Wakes on a notification or after one second at most, so a change made without a notification
    // is still noticed. With 300 ms left it waits only those 300 ms.
    driver.window_changed.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::seconds(1)));
  }
}

}  // namespace bm::browser
