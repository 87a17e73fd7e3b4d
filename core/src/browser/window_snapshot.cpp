/*
 * Drives Chrome windows from outside, by sending keyboard shortcuts through X11 and then looking
 * at the window again. Tab operations press keys, pause briefly for Chrome to react, and build
 * their answer from a fresh window_snapshot, so they report what the window shows and not a
 * confirmed result. Functions that press keys pass the agent window set along to the input layer.
 * A missing snapshot becomes the "closed by user" error, except in close_tab, where it is a normal
 * outcome.
 */
#include "browser/window_snapshot.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/address_bar.h"
#include "browser/agent_keys.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::browser {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

std::string closed_by_user(std::uint32_t window) { return fmt::format("window closed by user (id={})", window); }

}  // namespace

std::string address_from_bar(std::string_view printed) {
  std::string text(system::trim(system::utf8_lossy(printed)));
  if (text.empty()) return text;
  if (text.find("://") != std::string::npos) return text;
  for (std::string_view prefix : {"about:", "javascript:", "data:", "view-source:", "chrome:"})
    if (text.starts_with(prefix)) return text;
  return "https://" + text;
}

// Also empty when the X display cannot be opened or the window has zero width or height.
std::optional<WindowSnapshot> window_snapshot(std::uint32_t window) {
  auto d = open_x_display();
  if (!d) return std::nullopt;
  auto rect = window_rect(*d, d->root(), window);
  if (!rect || rect->width == 0 || rect->height == 0) return std::nullopt;
  WindowSnapshot snap;
  snap.title = window_title(*d, window);
  snap.pid = window_pid(*d, window);
  snap.window = window;
  snap.x = rect->x;
  snap.y = rect->y;
  snap.width = rect->width;
  snap.height = rect->height;
  // Comes last because the lookup needs the pid and title gathered above. An address that cannot
  // be read leaves `url` empty and does not fail the snapshot.
  snap.url = address_from_bar(read_address_bar(snap.pid, snap.title, window));
  return snap;
}

std::expected<TabInfo, std::string> switch_tab(std::uint32_t window, std::uint32_t index,
                                               const AgentWindowSet& agent_windows) {
  if (index == 0) return std::unexpected("browser_tabs switch requires a 1-based `index` (>= 1)");
  // Chrome gives Control+1 to Control+8 to tabs by position, but Control+9 to the last tab, so 9
  // cannot serve as an index.
  if (index > 8) return std::unexpected(fmt::format("tab index {} exceeds X11 shortcut range (1..=8)", index));
  if (auto pressed = press_key_combo(window, fmt::format("Control+{}", index), agent_windows); !pressed)
    return std::unexpected(pressed.error());
  // Gives Chrome time to show the other tab; without it the snapshot could still carry the
  // previous title and address.
  pause_ms(80);
  auto snap = window_snapshot(window);
  if (!snap) return std::unexpected(closed_by_user(window));
  return TabInfo{snap->title, snap->url, index, true};
}

std::expected<std::string, std::string> read_page_text(std::uint32_t window) {
  if (!window_snapshot(window)) return std::unexpected(closed_by_user(window));
  return std::unexpected(
      "page text extraction via accessibility is not available on X11 Linux yet; use "
      "browser_screenshot");
}

std::expected<TabInfo, std::string> new_tab(std::uint32_t window, const std::optional<std::string>& address,
                                            const AgentWindowSet& agent_windows) {
  auto start = std::chrono::steady_clock::now();
  if (auto pressed = press_key_combo(window, "Control+t", agent_windows); !pressed)
    return std::unexpected(pressed.error());
  pause_ms(120);
  // A missing or blank address leaves the new tab as Chrome opened it.
  if (address && !system::trim(*address).empty()) {
    if (auto r = press_key_combo(window, "ctrl+l", agent_windows); !r) return std::unexpected(r.error());
    if (auto r = type_text(window, system::trim(*address), std::nullopt, agent_windows); !r)
      return std::unexpected(r.error());
    // Chrome may complete the typed text inline and leave the added part selected. Delete removes
    // that part, so Enter opens what was typed: "example.com" and not a suggested
    // "example.com/docs".
    if (auto r = press_key_combo(window, "delete", agent_windows); !r) return std::unexpected(r.error());
    if (auto r = press_key_combo(window, "Enter", agent_windows); !r) return std::unexpected(r.error());
    pause_ms(120);
  }
  auto snap = window_snapshot(window);
  if (!snap) return std::unexpected(closed_by_user(window));
  system::log_line("browser", fmt::format("linux new_tab window={} ms={}", window, elapsed_ms(start)));
  // The address bar may yield nothing, for instance while the page loads; the requested address is
  // then reported instead.
  std::string url = snap->url.empty() ? address.value_or("") : snap->url;
  return TabInfo{snap->title, url, 1, true};
}

std::expected<std::uint32_t, std::string> close_tab(std::uint32_t window, std::optional<std::uint32_t> index,
                                                    const AgentWindowSet& agent_windows) {
  if (index && *index == 0) return std::unexpected("browser_tabs close requires a 1-based `index` (>= 1)");
  auto start = std::chrono::steady_clock::now();
  if (index) {
    // Control+w closes the front tab, so the wanted one must be brought forward first. If that
    // fails, nothing is closed.
    if (auto switched = switch_tab(window, *index, agent_windows); !switched) return std::unexpected(switched.error());
  }
  if (auto pressed = press_key_combo(window, "Control+w", agent_windows); !pressed)
    return std::unexpected(pressed.error());
  pause_ms(100);
  // Tells whether the window is still there, not how many tabs it has: closing one of five gives
  // 1, and closing the last tab, which closes the window, gives 0.
  std::uint32_t remaining = window_snapshot(window) ? 1 : 0;
  system::log_line("browser",
                   fmt::format("linux close_tab window={} index={} remaining={} ms={}", window,
                               index ? fmt::format("Some({})", *index) : "None", remaining, elapsed_ms(start)));
  return remaining;
}

std::expected<std::vector<TabInfo>, std::string> list_tabs(std::uint32_t window) {
  auto snap = window_snapshot(window);
  if (!snap) return std::unexpected(closed_by_user(window));
  // One row, for the front tab; tabs behind it do not appear in a snapshot.
  return std::vector<TabInfo>{{snap->title, snap->url, 1, true}};
}

}  // namespace bm::browser
