// What the grading tests share: a running mission whose agent finished, and the rounds'
// clock.
#pragma once
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "hub/mission_record.h"
#include "missions/grading_rounds.h"

namespace bm::app::missions {

// A running mission whose agent finished, working in the folder when one is given.
inline hub::Mission finished_record(std::int64_t id, const std::filesystem::path& worktree = {}) {
  hub::Mission m;
  m.id = id;
  m.title = "t";
  m.goal = "g";
  m.status = "running";
  m.finished = true;
  if (!worktree.empty()) m.directory = worktree.string();
  return m;
}

// Time moves only when the test or a sleeper moves it; while the gate is shut a sleeper
// waits for it to open.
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
