/*
 * Carries out an agent's requests to open pages, handle tabs and type in Chrome windows, by
 * sending keys and clicks to a window and reading back the result. Each tool body checks its
 * arguments first, then acts on the window, then updates the window's record in the driver. Those
 * records are shared, so they are touched only under `driver.registry`, which is held for short
 * blocks and not across key presses or waits. A window may therefore vanish between two steps,
 * which is why its entry is looked up anew before each update.
 */
#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <thread>

#include "browser/address_rules.h"
#include "browser/agent_keys.h"
#include "browser/agent_pointer.h"
#include "browser/chrome_driver.h"
#include "browser/chrome_launcher.h"
#include "browser/chrome_profiles.h"
#include "browser/display_text.h"
#include "browser/driver_support.h"
#include "browser/target_window.h"
#include "browser/window_control.h"
#include "browser/window_slots.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::browser {

namespace fs = std::filesystem;

namespace {

using namespace tool_support;
using Clock = std::chrono::steady_clock;
using Result = std::expected<BrowserToolOutput, std::string>;

constexpr std::size_t kMostTypedChars = 16384;

// The answer holds only for the moment of the check, as the lock is dropped on return. Code that
// later updates the record must look the window up again.
std::expected<void, std::string> require_open(ChromeDriver& driver, std::uint32_t window) {
  std::lock_guard lock(driver.registry);
  if (!driver.windows.contains(window)) return std::unexpected(fmt::format("window {} is not open", window));
  return {};
}

// The whole window has to lie inside the area, with 2 units of slack on each side. For an area
// from 0 to 1920, a window at x = -2 with width 1924 ends at 1922 and passes; at x = -3 it fails.
bool landed(const DisplayBounds& area, const MovedWindow& at) {
  return at.x >= area.x - 2 && at.y >= area.y - 2 && at.x + at.width <= area.x + area.width + 2 &&
         at.y + at.height <= area.y + area.height + 2;
}

std::set<std::uint32_t> listed_ids() {
  std::set<std::uint32_t> ids;
  for (const auto& w : list_chrome_windows()) ids.insert(w.id);
  return ids;
}

}  // namespace

// ---- pages and tabs in place ----

std::expected<void, std::string> open_in_place(ChromeDriver& driver, std::uint32_t window, std::string_view address) {
  // The address is checked before any key is sent, so a refused one leaves the current page as it
  // was.
  auto normalized = normalize_browser_url(address, false);
  if (!normalized) return std::unexpected(normalized.error());
  const auto started = Clock::now();
  wait_while_user_has_priority(driver, window);
  set_window_action(driver, window, "Opening a page");
  // Read before the first key press, so `wait_for_settle` gets the fingerprint that belongs to the
  // old page.
  const auto previous = recorded_fingerprint(driver, window);
  if (auto placed = ensure_on_virtual_output(driver, window); !placed) return std::unexpected(placed.error());
  const auto agents = agent_window_ids(driver);
  // Ctrl+L focuses Chrome's address bar and selects its content, so the typed address replaces the
  // old one instead of being added to it.
  if (auto pressed = press_key_combo(window, "ctrl+l", agents); !pressed) return std::unexpected(pressed.error());
  if (auto typed = type_text(window, *normalized, std::nullopt, agents); !typed) return std::unexpected(typed.error());
  // Chrome may complete a typed address inline and leave the added part selected. Delete removes
  // that part; without it, Enter could open a longer address from the history than the one asked
  // for.
  if (auto pressed = press_key_combo(window, "delete", agents); !pressed) return std::unexpected(pressed.error());
  if (auto pressed = press_key_combo(window, "Enter", agents); !pressed) return std::unexpected(pressed.error());
  {
    // Stores the address that was asked for; a redirect made by the page is not seen here.
    std::lock_guard lock(driver.registry);
    if (auto found = driver.windows.find(window); found != driver.windows.end()) found->second.url = *normalized;
  }
  wait_for_settle(window, previous);
  system::log_line("browser", fmt::format("open in place window={} url_len={} ms={}", window, normalized->size(),
                                          millis_since(started)));
  return {};
}

std::expected<TabInfo, std::string> switch_to_tab(ChromeDriver& driver, std::uint32_t window, std::uint32_t index) {
  if (index == 0) return std::unexpected(std::string("browser_tabs switch requires a 1-based `index` (>= 1)"));
  if (auto open = require_open(driver, window); !open) return std::unexpected(open.error());
  set_window_action(driver, window, fmt::format("Switching to tab {}", index));
  auto tab = switch_tab(window, index, agent_window_ids(driver));
  if (!tab) return std::unexpected(tab.error());
  // The tab's address is known only once the switch has happened, so the check comes after it. The
  // inner block gives up the registry lock before `close_tab_in` works on the window, and the
  // caller gets the restricted error whether or not the close succeeds.
  if (is_restricted_browser_url(tab->url)) {
    {
      std::lock_guard lock(driver.registry);
      if (auto found = driver.windows.find(window); found != driver.windows.end()) {
        found->second.url = tab->url;
        found->second.last_capture_fingerprint.reset();
      }
    }
    (void)close_tab_in(driver, window, index);
    return std::unexpected(std::string(kRestrictedUrl));
  }
  std::lock_guard lock(driver.registry);
  if (auto found = driver.windows.find(window); found != driver.windows.end()) {
    // An empty title or address means it could not be read, so the stored value is kept. The
    // fingerprint is dropped in any case, because it belongs to the tab shown before.
    if (!tab->title.empty()) found->second.title = tab->title;
    if (!tab->url.empty()) found->second.url = tab->url;
    found->second.last_capture_fingerprint.reset();
    found->second.last_activity = Clock::now();
    if (!tab->url.empty()) driver.tab_addresses[window][index] = tab->url;
  }
  return *tab;
}

std::expected<TabInfo, std::string> new_tab_in(ChromeDriver& driver, std::uint32_t window,
                                               const std::optional<std::string>& address) {
  return new_tab(window, address, agent_window_ids(driver));
}

std::expected<std::uint32_t, std::string> close_tab_in(ChromeDriver& driver, std::uint32_t window,
                                                       std::optional<std::uint32_t> index) {
  return close_tab(window, index, agent_window_ids(driver));
}

std::set<fs::path> downloads_snapshot() {
  std::set<fs::path> paths;
  std::error_code ec;
  // A missing or unreadable folder gives an empty set. `increment(ec)` is used instead of a range
  // loop so that a read error partway ends the walk without throwing, and the paths gathered so
  // far are returned.
  fs::directory_iterator it(system::home_dir() / "Downloads", ec);
  if (ec) return paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    paths.insert(it->path());
  }
  return paths;
}

// Gives one row per tab, such as `2. [active] Inbox` followed by a dash and the address. The row
// layout depends on `clean_display_text`, which turns line breaks in titles and addresses into
// blanks. The dash is left out when no address is known.
std::string format_tab_list(std::uint32_t window, const std::vector<TabInfo>& tabs) {
  std::string out = fmt::format("window: {}\ntabs: {}", window, tabs.size());
  for (const auto& tab : tabs) {
    std::string title = clean_display_text(tab.title, 256);
    if (title.empty()) title = "(untitled)";
    out += fmt::format("\n{}.{} {}", tab.index, tab.active ? " [active]" : "", title);
    std::string url = clean_display_text(tab.url, 2048);
    if (!url.empty()) out += " \u2014 " + url;
  }
  return out;
}

// The target window and its current address are checked before the action is even read, so this
// applies to all four actions. A missing `action`, or one that is not a string, means `list`.
Result browser_tabs(ChromeDriver& driver, const Json& args, std::optional<std::string_view> caller) {
  auto id = resolve_target_window(driver, args, caller);
  if (!id) return std::unexpected(id.error());
  if (auto allowed = check_window_url_allowed(driver, *id); !allowed) return std::unexpected(allowed.error());
  const std::uint32_t window = *id;
  const std::string action = string_arg(args, "action").value_or("list");
  if (action == "list") {
    set_window_action(driver, window, "Listing tabs");
    if (auto open = require_open(driver, window); !open) return std::unexpected(open.error());
    auto tabs = list_tabs(window);
    if (!tabs) return std::unexpected(tabs.error());
    {
      std::lock_guard lock(driver.registry);
      // Merges both ways by tab index: an address in the fresh listing overwrites the stored one,
      // and a tab listed without an address gets the stored one. If tab 3 comes back empty but
      // index 3 was recorded earlier, the answer shows the recorded address.
      auto& known = driver.tab_addresses[window];
      const TabInfo* active = nullptr;
      for (auto& tab : *tabs) {
        if (!tab.url.empty())
          known[tab.index] = tab.url;
        else if (auto stored = known.find(tab.index); stored != known.end())
          tab.url = stored->second;
        // Points into `tabs`, which must not grow or shrink while the pointer is in use. It is set
        // after the merge, so the window's record can also receive an address taken from the
        // store.
        if (tab.active) active = &tab;
      }
      // The `[]` lookup above creates an entry even when no tab has an address, so an empty one is
      // removed again. `known` refers to that entry and must not be used after this.
      if (known.empty()) driver.tab_addresses.erase(window);
      if (auto found = driver.windows.find(window); active && found != driver.windows.end()) {
        if (!active->title.empty()) found->second.title = active->title;
        if (!active->url.empty()) found->second.url = active->url;
      }
    }
    return text_answer(format_tab_list(window, *tabs));
  }
  if (action == "new") {
    std::string address = "about:blank";
    // A `url` made only of blanks counts as not given and opens about:blank; any other value must
    // pass normalization before a tab is created.
    if (auto url = string_arg(args, "url"); url && !system::trim(*url).empty()) {
      auto normalized = normalize_browser_url(system::trim(*url), true);
      if (!normalized) return std::unexpected(normalized.error());
      address = *normalized;
    }
    if (auto open = require_open(driver, window); !open) return std::unexpected(open.error());
    set_window_action(driver, window, "Opening new tab");
    auto tab = new_tab_in(driver, window, address);
    if (!tab) return std::unexpected(tab.error());
    if (is_restricted_browser_url(tab->url)) return std::unexpected(std::string(kRestrictedUrl));
    {
      std::lock_guard lock(driver.registry);
      if (auto found = driver.windows.find(window); found != driver.windows.end()) {
        if (!tab->title.empty()) found->second.title = tab->title;
        if (!tab->url.empty()) found->second.url = tab->url;
        found->second.last_capture_fingerprint.reset();
        found->second.last_activity = Clock::now();
        if (!tab->url.empty()) driver.tab_addresses[window][tab->index] = tab->url;
      }
    }
    return text_answer(fmt::format("window: {}\nopened_tab: {}\nurl: {}\ntitle: {}", window, tab->index,
                                   clean_display_text(tab->url, 2048), clean_display_text(tab->title, 256)));
  }
  if (action == "switch") {
    auto index = unsigned_arg(args, "index");
    if (!index) return std::unexpected(std::string("browser_tabs switch requires a 1-based `index` (>= 1)"));
    // Clamped before the cast, because plain narrowing would wrap: 4294967298 would become 2 and
    // switch to the second tab. Clamped, it becomes 4294967295.
    auto tab = switch_to_tab(driver, window, static_cast<std::uint32_t>(std::min<std::uint64_t>(*index, 0xffffffffu)));
    if (!tab) return std::unexpected(tab.error());
    return text_answer(fmt::format("window: {}\nswitched_to: {}\nurl: {}\ntitle: {}", window, tab->index,
                                   clean_display_text(tab->url, 2048), clean_display_text(tab->title, 256)));
  }
  if (action == "close") {
    auto index = unsigned_arg(args, "index");
    // Zero is refused, but a missing index is allowed here, unlike in `switch`: `which` then stays
    // empty and the active tab is meant.
    if (index && *index == 0) return std::unexpected(std::string("browser_tabs close requires a 1-based `index` (>= 1)"));
    if (auto open = require_open(driver, window); !open) return std::unexpected(open.error());
    set_window_action(driver, window, "Closing tab");
    std::optional<std::uint32_t> which;
    if (index) which = static_cast<std::uint32_t>(std::min<std::uint64_t>(*index, 0xffffffffu));
    auto left = close_tab_in(driver, window, which);
    if (!left) return std::unexpected(left.error());
    // With tabs left, the window now shows another one, so the old fingerprint is dropped. With
    // none left the window itself is gone, and `forget_window` is called without the registry lock
    // held here.
    if (*left > 0) {
      std::lock_guard lock(driver.registry);
      if (auto found = driver.windows.find(window); found != driver.windows.end()) {
        found->second.last_capture_fingerprint.reset();
        found->second.last_activity = Clock::now();
      }
    } else {
      forget_window(driver, window);
    }
    return text_answer(fmt::format("window: {}\nclosed_tab: {}\nremaining_tabs: {}", window,
                                   index ? fmt::to_string(*index) : std::string("active"), *left));
  }
  return std::unexpected(fmt::format("unsupported browser_tabs action: {}", action));
}

// ---- typing ----

Result browser_type(ChromeDriver& driver, const Json& args, std::optional<std::string_view> caller) {
  auto id = resolve_target_window(driver, args, caller);
  if (!id) return std::unexpected(id.error());
  if (auto allowed = check_window_url_allowed(driver, *id); !allowed) return std::unexpected(allowed.error());
  const std::uint32_t window = *id;
  auto text = string_arg(args, "text");
  if (!text) return std::unexpected(std::string("browser_type requires `text`"));
  // The limit counts characters, not bytes: 16384 two-byte letters take 32768 bytes and still
  // pass.
  const std::size_t chars = system::utf8_char_count(*text);
  if (chars > kMostTypedChars)
    return std::unexpected(fmt::format("browser_type text exceeds {} character limit", kMostTypedChars));
  const bool replace = is_true(args, "replace");
  const bool submit = is_true(args, "submit");
  wait_while_user_has_priority(driver, window);
  if (auto placed = ensure_on_virtual_output(driver, window); !placed) return std::unexpected(placed.error());
  set_window_action(driver, window, fmt::format("Typing ({} chars)", chars));
  std::optional<std::pair<double, double>> point;
  auto x = number_arg(args, "x");
  auto y = number_arg(args, "y");
  // A click position needs both numbers. With only `x` or only `y` given, the one is ignored and
  // the text goes to whatever has the focus.
  if (x && y) {
    auto mapped = map_to_window(driver, window, *x, *y);
    if (!mapped) return std::unexpected(mapped.error());
    // Runs on the mapped height, not on the caller's `y`, because the check works in window
    // coordinates.
    if (auto toolbar = check_toolbar_region(driver, window, mapped->second); !toolbar)
      return std::unexpected(toolbar.error());
    point = *mapped;
  }
  {
    // Waiting for the user and placing the window can take a while, so the window is looked up
    // once more before the first click or key.
    std::lock_guard lock(driver.registry);
    if (!driver.windows.contains(window)) return std::unexpected(fmt::format("window {} not found", window));
  }
  const auto previous = recorded_fingerprint(driver, window);
  const auto agents = agent_window_ids(driver);
  // Ctrl+A acts on the focused field, so the click has to come first. Backspace then clears the
  // field, which makes `replace` with an empty text a plain clear. The text is typed without a
  // point, since the click is already done; without `replace`, the point is handed to `type_text`
  // instead.
  if (replace) {
    if (point) {
      if (auto clicked = click_window(window, "left", 1, point->first, point->second, agents); !clicked)
        return std::unexpected(clicked.error());
    }
    if (auto pressed = press_key_combo(window, "Ctrl+a", agents); !pressed) return std::unexpected(pressed.error());
    if (auto pressed = press_key_combo(window, "Backspace", agents); !pressed) return std::unexpected(pressed.error());
    if (!text->empty()) {
      if (auto typed = type_text(window, *text, std::nullopt, agents); !typed) return std::unexpected(typed.error());
    }
  } else if (auto typed = type_text(window, *text, point, agents); !typed) {
    return std::unexpected(typed.error());
  }
  // The text has been entered by now, so a failed Enter does not turn the call into an error; the
  // capture returned below shows the state that was reached.
  if (submit) (void)press_key_combo(window, "Enter", agents);
  wait_for_settle(window, previous);
  return capture_window_state(driver, window, false);
}

// ---- opening ----

Result browser_open(ChromeDriver& driver, const Json& args, const std::string& caller,
                    std::optional<std::uint32_t> caller_pid) {
  if (auto refused = display_refusal(driver)) return std::unexpected(*refused);
  std::string url = std::string(system::trim(string_arg(args, "url").value_or("about:blank")));
  auto address = normalize_browser_url(url, true);
  if (!address) return std::unexpected(address.error());
  std::optional<std::string> profile_arg;
  if (auto given = string_arg(args, "profile")) profile_arg = std::string(system::trim(*given));
  auto profile = validate_chrome_profile(profile_arg);
  if (!profile) return std::unexpected(profile.error());
  reap_orphan_and_idle_windows(driver);
  // `chosen` is the profile name used for matching and recording windows. The launch further down
  // gets `*profile` itself, which may be empty when no profile was asked for.
  const std::string chosen = profile->value_or(current_chrome_profile());

  bool capture = false;
  {
    std::lock_guard lock(driver.registry);
    capture = driver.windows.empty() && !driver.captured_profile;
  }
  if (capture) {
    // Read outside the lock: the file may be slow, and only this open captures.
    std::string last = current_chrome_profile();
    bool logged = false;
    {
      std::lock_guard lock(driver.registry);
      // The lock was free during the read, so both conditions are tested again: a window or a
      // captured profile that arrived in the meantime takes precedence.
      if (driver.windows.empty() && !driver.captured_profile && is_chrome_profile_folder_name(last)) {
        driver.captured_profile = last;
        logged = true;
      }
    }
    if (logged)
      system::log_line("browser", fmt::format("captured Chrome last_used profile before first agent window: {}", last));
  }

  // An agent gets its most recent window with the same profile back, found by walking
  // `window_order` from the end and skipping windows in handoff. The caller `user` skips this and
  // goes straight to a new window.
  if (caller != "user") {
    std::optional<std::uint32_t> reuse;
    {
      std::lock_guard lock(driver.registry);
      for (auto it = driver.window_order.rbegin(); it != driver.window_order.rend() && !reuse; ++it) {
        auto found = driver.windows.find(*it);
        if (found != driver.windows.end() && found->second.agent == caller && found->second.profile == chosen &&
            !found->second.handoff)
          reuse = *it;
      }
    }
    if (reuse) {
      // `open_in_place` normalizes the address again, with `false` where this method passes
      // `true`, so it may refuse one that was accepted above. Any failure there leads to a new
      // window rather than to an error.
      auto loaded = open_in_place(driver, *reuse, *address);
      if (loaded) {
        system::log_line("browser", fmt::format("reused existing chrome window id={} caller={} profile={}", *reuse,
                                                caller, chosen));
        return browser_state(driver, Json{{"window", *reuse}}, caller);
      }
      system::log_line("browser", fmt::format("could not reuse chrome window id={} ({}); opening a fresh window",
                                              *reuse, loaded.error()));
      // Copied before `forget_window` runs, because the pid and agent are still needed for the log
      // line and the queued close.
      std::optional<std::pair<std::uint32_t, std::string>> record;
      {
        std::lock_guard lock(driver.registry);
        if (auto found = driver.windows.find(*reuse); found != driver.windows.end())
          record = {{found->second.pid, found->second.agent}};
      }
      forget_window(driver, *reuse);
      const bool still_open = listed_ids().contains(*reuse);
      system::log_line("browser", fmt::format("abandoned chrome window id={} of caller={} ({}) still_open={}", *reuse,
                                              record ? record->second : std::string(), "replaced by a fresh window",
                                              still_open ? "true" : "false"));
      if (still_open && record)
        queue_window_close(driver, static_cast<std::int32_t>(record->first), *reuse, record->second, 0);
    }
  }

  auto reservation = reserve_window_slot(driver);
  if (!reservation) return std::unexpected(reservation.error());
  auto output = acquire_virtual_output(driver.display_keeper);
  if (!output) return std::unexpected(output.error());
  const DisplayBounds area = output->bounds;
  std::size_t count = 1;
  {
    std::lock_guard lock(driver.registry);
    // Counts reservations along with open windows, so opens running at the same time are included
    // in the layout: two open windows and one reserved slot give 3.
    count = std::max<std::size_t>(1, driver.windows.size() + driver.reserved_slots.size());
  }
  const SlotRect rect = agent_window_rect({area.x, area.y, area.width, area.height}, reservation->slot(), count);

  // Held from before the snapshot until the new window is registered and saved. A new window is
  // recognized only by not being in `before`, so two opens running side by side could otherwise
  // claim the same one.
  std::unique_lock scan(driver.late_window_scan);
  sweep_late_windows(driver, Clock::now());
  // Must be taken before the launch; a window already in this set would never be recognized as new
  // and the wait below would time out.
  const auto before = listed_ids();
  const std::int32_t x = round_to_i32(rect.x), y = round_to_i32(rect.y);
  const std::int32_t width = round_to_i32(rect.width), height = round_to_i32(rect.height);
  // Started before Chrome so that it is running when the window appears. Each way out from here on
  // has to call `guard.finish()`, as the existing returns do.
  WindowGuard guard = spawn_window_guard(before, x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  auto chrome = launch_chrome_window(*address, *profile, x, y, width, height, [](std::string_view a) {
    return normalize_browser_url(a, true);
  });
  if (!chrome) {
    release_driver_display(driver);
    guard.finish();
    return std::unexpected(chrome.error());
  }
  const auto chrome_pid = static_cast<std::uint32_t>(*chrome);
  std::optional<ChromeWindowEntry> found;
  const auto deadline = Clock::now() + std::chrono::seconds(12);
  while (!found) {
    for (const auto& w : list_chrome_windows()) {
      // The size test skips small helper windows: one of 199 by 600 is passed over even if it is
      // new.
      if (!before.contains(w.id) && w.width >= 200 && w.height >= 200) {
        found = w;
        break;
      }
    }
    if (found) break;
    // Tested after the scan, so the list is read once more before giving up. The watcher receives
    // `before` as well, since a window that shows up later can only be told apart by that same
    // set.
    if (Clock::now() >= deadline) {
      watch_for_late_window(driver, caller, chrome_pid, before, area.x, area.y, area.width, area.height, rect.width,
                            rect.height);
      release_driver_display(driver);
      guard.finish();
      return std::unexpected(
          std::string("new Chrome window did not appear within 12s; it is closed automatically if it shows later"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  const std::uint32_t window = found->id;
  const auto pid = static_cast<std::int32_t>(chrome_pid);
  auto moved = move_resize_window(window, rect.x, rect.y, rect.width, rect.height);
  if (!moved) {
    guard.finish();
    close_orphan_after_failed_open(driver, pid, window, "initial move failed");
    return std::unexpected(moved.error());
  }
  // Allows the first move plus three more: attempts 1 to 3 wait 150 ms and move again, and attempt
  // 4 closes the window and reports its last position.
  for (int attempt = 1; !landed(area, *moved); ++attempt) {
    if (attempt > 3) {
      guard.finish();
      close_orphan_after_failed_open(driver, pid, window, "window never landed on virtual output");
      return std::unexpected(fmt::format(
          "new Chrome window could not be moved onto the virtual output (at {:.0f},{:.0f}); closed it", moved->x,
          moved->y));
    }
    system::log_line("browser",
                     fmt::format("chrome window id={:#x} landed off virtual output, moving again (try {})", window,
                                 attempt));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    moved = move_resize_window(window, rect.x, rect.y, rect.width, rect.height);
    if (!moved) {
      guard.finish();
      close_orphan_after_failed_open(driver, pid, window, "retry move failed");
      return std::unexpected(moved.error());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  guard.finish();
  AgentWindow record;
  if (auto snapshot = window_snapshot(window)) record.title = snapshot->title;
  record.agent = caller;
  record.caller_pid = caller_pid;
  record.profile = chosen;
  record.action = "Opened";
  record.url = *address;
  record.last_activity = Clock::now();
  record.slot = reservation->slot();
  // Takes the larger of the reported and the planned size: planned 1280 and reported 1276 records
  // 1280, while a reported 1300 is kept.
  record.width = std::max(moved->width, rect.width);
  record.height = std::max(moved->height, rect.height);
  record.id = window;
  record.pid = chrome_pid;
  {
    std::lock_guard lock(driver.registry);
    // A new window starts with a single tab, hence index 1. This has to come before the next line,
    // which moves `record` and its `url` away.
    if (!record.url.empty()) driver.tab_addresses[window][1] = record.url;
    driver.windows[window] = std::move(record);
    // Removing the id first keeps it in the list only once, at the end, where the search for a
    // reusable window looks first.
    std::erase(driver.window_order, window);
    driver.window_order.push_back(window);
    driver.last_used_window = window;
  }
  // Released only after the window is registered, so a parallel open counts it at every moment,
  // for a short time even twice, and never too low.
  release_window_slot(*reservation);
  persist_agent_windows(driver);
  // Unlocked by hand because reading the page state below no longer needs the scan to itself; on
  // the earlier returns the destructor does it.
  scan.unlock();
  system::log_line("browser", fmt::format("chrome window opened id={:#x} pid={} slot={} caller={}", window, chrome_pid,
                                          reservation->slot(), caller));
  auto state = browser_state(driver, Json{{"window", window}}, caller);
  // The caller gets an error instead of the window's state, so the window is closed rather than
  // left open with nobody told about it.
  if (!state) (void)close_agent_window(driver, window, true);
  return state;
}

}  // namespace bm::browser
