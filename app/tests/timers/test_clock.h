#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

#include "timers/timer_schedule.h"

namespace bm::app::timers {

// A clock that moves only when a test (or a sleep) moves it, and remembers the sleeps.
class TestClock final : public TimerClock {
 public:
  Instant now() override { return at; }
  void sleep_until(Instant when) override {
    slept_until.push_back(when);
    at = std::max(at, when);
  }
  Instant at = Instant{} + std::chrono::seconds(1'000);
  std::vector<Instant> slept_until;
};

}  // namespace bm::app::timers
