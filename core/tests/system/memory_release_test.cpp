#include "system/memory_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace bm::system {
namespace {

using namespace std::chrono_literals;

// Polls a condition that the release thread makes true; gives up after the limit.
bool becomes_true(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Starts each case with no release thread and a give-back just done.
void settle() {
  ASSERT_TRUE(becomes_true([] { return !release_thread_running(); }, 6s));
  release_memory_now();
}

TEST(MemoryRelease, ASecondRequestWithinTheSecondIsDeferredToItsEnd) {
  settle();
  auto settled_at = std::chrono::steady_clock::now();
  std::uint64_t first = last_release_millis();
  release_memory_soon();
  release_memory_soon();  // collapses into the one armed give-back
  // A machine stalled past the second between them rightly releases at once.
  if (std::chrono::steady_clock::now() - settled_at < 900ms) {
    EXPECT_EQ(last_release_millis(), first);
    EXPECT_TRUE(release_thread_running());
  }
  ASSERT_TRUE(becomes_true([&] { return last_release_millis() != first; }, 3s));
  EXPECT_GE(last_release_millis(), first + 995);
  // Idle for three seconds, the thread ends; a second later a request releases at once.
  ASSERT_TRUE(becomes_true([] { return !release_thread_running(); }, 6s));
  std::uint64_t deferred = last_release_millis();
  release_memory_soon();
  EXPECT_GT(last_release_millis(), deferred);
  EXPECT_FALSE(release_thread_running());
}

TEST(MemoryRelease, AnImmediateReleaseCancelsAnUnforcedOneOnly) {
  settle();
  release_memory_soon();  // armed, not forced
  release_memory_now();
  std::uint64_t now_at = last_release_millis();
  ASSERT_TRUE(becomes_true([] { return !release_thread_running(); }, 6s));
  EXPECT_EQ(last_release_millis(), now_at);  // the armed one never ran

  release_memory_after_task();  // forced, half a second out
  release_memory_now();
  std::uint64_t then = last_release_millis();
  ASSERT_TRUE(becomes_true([&] { return last_release_millis() != then; }, 3s));
  EXPECT_GE(last_release_millis(), then + 400);
}

TEST(MemoryRelease, ALaterDeadlineKeepsTheEarlierOne) {
  settle();
  std::uint64_t start = last_release_millis();
  auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(schedule_memory_release(now + 200ms, false));
  ASSERT_TRUE(schedule_memory_release(now + 2500ms, false));
  ASSERT_TRUE(becomes_true([&] { return last_release_millis() != start; }, 2s));
  EXPECT_LT(last_release_millis(), start + 2000);
}

}  // namespace
}  // namespace bm::system
