/*
 * Hands out tile slots 0 to 3 and computes where each tile lies. A slot counts as used while it is
 * reserved or held by a registered window, both read under the driver's `registry` mutex; waiters
 * sleep on `slot_freed`, which forget_window and release_window_slot signal.
 */
#include "browser/window_slots.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace bm::browser {

namespace {

constexpr std::size_t kSlots = 4;
constexpr auto kSlotWait = std::chrono::seconds(60);
constexpr std::string_view kAllBusy = "all 4 agent Chrome window slots are busy";

}  // namespace

// Disarms the source, so its destructor does not give back the slot that the new object now holds.
SlotReservation::SlotReservation(SlotReservation&& other) noexcept
    : m_driver(other.m_driver), m_slot(other.m_slot), m_armed(std::exchange(other.m_armed, false)) {}

std::expected<SlotReservation, std::string> reserve_window_slot(ChromeDriver& driver) {
  std::unique_lock lock(driver.registry);
  const auto deadline = std::chrono::steady_clock::now() + kSlotWait;
  auto used = [&] { return driver.windows.size() + driver.reserved_slots.size(); };
  while (used() >= kSlots) {
    // The count is checked again after a timeout, since a slot may come free right at the
    // deadline.
    if (driver.slot_freed.wait_until(lock, deadline) == std::cv_status::timeout && used() >= kSlots)
      return std::unexpected(std::string(kAllBusy));
  }
  std::set<unsigned> taken = driver.reserved_slots;
  for (const auto& [id, window] : driver.windows) taken.insert(window.slot);
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    if (taken.contains(slot)) continue;
    driver.reserved_slots.insert(slot);
    return SlotReservation(driver, slot);
  }
  return std::unexpected(std::string(kAllBusy));
}

// Locks `registry`, so the caller must not hold it; a repeated call does nothing.
void release_window_slot(SlotReservation& reservation) {
  if (!reservation.m_armed) return;
  {
    std::lock_guard lock(reservation.m_driver->registry);
    reservation.m_driver->reserved_slots.erase(reservation.m_slot);
  }
  reservation.m_driver->slot_freed.notify_all();
  reservation.m_armed = false;
}

// Bit 0 of the slot picks the column, bit 1 the row. On a 1920x1080 area at the origin with four
// windows, slot 3 gets x 965, y 545, 945x525. A single window ignores its slot and is at least
// 800x600.
SlotRect agent_window_rect(const SlotRect& area, unsigned slot, std::size_t count) {
  const double x = area.x, y = area.y, w = area.width, h = area.height;
  const double column = (slot & 1u) ? 1 : 0;
  const double row = (slot & 2u) ? 1 : 0;
  if (count <= 1) return {x + 20, y + 20, std::max(w - 40, 800.0), std::max(h - 40, 600.0)};
  const double c = (w - 30) / 2;
  if (count == 2) return {x + 10 + (c + 10) * column, y + 10, c, h - 20};
  const double r = (h - 30) / 2;
  return {x + 10 + (c + 10) * column, y + 10 + (r + 10) * row, c, r};
}

}  // namespace bm::browser
