// The four tile slots of agent windows on the virtual monitor: the limit, the wait for a
// free slot, the reservation an open holds until its window is registered, and each
// slot's rectangle.
#pragma once
#include <expected>
#include <string>

#include "browser/window_registry.h"

namespace bm::browser {

struct SlotRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SlotRect&) const = default;
};

// A taken slot; the slot is given back when the reservation ends, however the open ends.
class SlotReservation {
 public:
  SlotReservation(ChromeDriver& driver, unsigned slot) : m_driver(&driver), m_slot(slot) {}
  SlotReservation(SlotReservation&& other) noexcept;
  SlotReservation& operator=(SlotReservation&&) = delete;
  ~SlotReservation() { release_window_slot(*this); }
  unsigned slot() const { return m_slot; }
  friend void release_window_slot(SlotReservation& reservation);

 private:
  ChromeDriver* m_driver;
  unsigned m_slot;
  bool m_armed = true;
};

// Waits up to 60 s for one of the four slots.
[[nodiscard]] std::expected<SlotReservation, std::string> reserve_window_slot(ChromeDriver& driver);
void release_window_slot(SlotReservation& reservation);
SlotRect agent_window_rect(const SlotRect& area, unsigned slot, std::size_t count);

}  // namespace bm::browser
