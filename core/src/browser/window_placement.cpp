/*
 * Makes sure an agent window lies on the virtual display before it is used. A window found
 * elsewhere is either refused, if it is on a user's monitor, or moved back into its tile. The
 * registry lock is held only for short lookups and not while the window is measured or moved.
 */
#include <fmt/format.h>
#include <optional>

#include "browser/chrome_driver.h"
#include "browser/virtual_display.h"
#include "browser/window_control.h"
#include "browser/window_slots.h"
#include "system/log.h"

namespace bm::browser {

namespace {

// Slack for small differences at the edges. On an area from 0 to 1920, a window from -2 to 1922
// still counts as inside, while one starting at -3 does not.
constexpr double kTolerance = 2;

bool inside(const DisplayBounds& area, double x, double y, double width, double height) {
  return x >= area.x - kTolerance && y >= area.y - kTolerance && x + width <= area.x + area.width + kTolerance &&
         y + height <= area.y + area.height + kTolerance;
}

}  // namespace

// Copies the id and bounds under the slot's lock, so the caller can use them after the display has
// changed or gone. Gives nullopt without a display.
std::optional<VirtualOutputInfo> virtual_output_bounds(VirtualDisplayKeeper& keeper) {
  std::lock_guard lock(keeper.slot->mutex);
  const auto& display = keeper.slot->slot.display;
  if (!display) return std::nullopt;
  return VirtualOutputInfo{display->id(), display->bounds()};
}

std::expected<WindowPlacement, std::string> ensure_on_virtual_output(ChromeDriver& driver, std::uint32_t window) {
  WindowPlacement placement;
  {
    std::lock_guard lock(driver.registry);
    auto found = driver.windows.find(window);
    if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} not found", window));
    placement.pid = found->second.pid;
  }
  auto snapshot = window_snapshot(window);
  if (!snapshot) {
    // A window that can no longer be measured is taken as closed, and its record is dropped.
    forget_window(driver, window);
    return std::unexpected(std::string("window closed by user"));
  }
  placement.x = snapshot->x;
  placement.y = snapshot->y;
  placement.width = snapshot->width;
  placement.height = snapshot->height;
  auto output = virtual_output_bounds(driver.display_keeper);
  // Without a virtual display there is nothing to compare with, so the window is accepted where it
  // is.
  if (!output || inside(output->bounds, placement.x, placement.y, placement.width, placement.height))
    return placement;
  // Checked before any move, so that a window the user has pulled over is not snatched back.
  if (rect_on_user_monitor(placement.x, placement.y, placement.width, placement.height)) {
    system::log_line("browser", fmt::format("chrome window id={:#x} is on a user monitor at {},{}; agent input paused",
                                            window, placement.x, placement.y));
    return std::unexpected(std::string("window moved to user monitor; agent input paused to protect user"));
  }
  std::size_t count = 1;
  unsigned slot = 0;
  {
    // Looked up again, since the lock was released and the number of windows, which shapes the
    // tiles, may have changed.
    std::lock_guard lock(driver.registry);
    count = driver.windows.size();
    if (auto found = driver.windows.find(window); found != driver.windows.end()) slot = found->second.slot;
  }
  const auto& b = output->bounds;
  const SlotRect tile = agent_window_rect({b.x, b.y, b.width, b.height}, slot, count);
  auto moved = move_resize_window(window, tile.x, tile.y, tile.width, tile.height);
  if (!moved) return std::unexpected(moved.error());
  // Reports the rectangle returned by the move, which can differ from the tile that was asked for.
  placement.x = moved->x;
  placement.y = moved->y;
  placement.width = moved->width;
  placement.height = moved->height;
  return placement;
}

}  // namespace bm::browser
