// The grading rounds' clock in tests: time moves only when the test or a sleeper moves
// it, and while the gate is shut a sleeper waits for it to open.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "missions/grading_rounds.h"

namespace bm::app::missions {

struct ManualClock final : GradingClock {
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex);
    return at;
  }
  void sleep_for(std::chrono::nanoseconds delay) override {
    std::unique_lock lock(mutex);
    slept.push_back(delay);
    ++sleepers;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    at += delay;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex);
    at += by;
  }
  void set_open(bool value) {
    std::lock_guard lock(mutex);
    open = value;
    changed.notify_all();
  }
  bool wait_sleepers(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return sleepers >= n; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::chrono::nanoseconds> slept;
  int sleepers = 0;
  bool open = true;
};

}  // namespace bm::app::missions
