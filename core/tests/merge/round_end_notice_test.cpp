// The notice a grading gives when its mission merges without waiting for its agent's turn.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "merge/round_end_notice.h"
#include "support/app_log.h"

namespace bm::merge {
namespace {

hub::Mission entry(std::int64_t id) {
  hub::Mission mission;
  mission.id = id;
  mission.title = "t";
  mission.status = "running";
  return mission;
}

// The log line is the fallback for an empty slot. With a hook installed the hook replaces the
// line, and after remove() the line returns for mission 8 while the old hook hears nothing more.
TEST(RoundEndNotice, WithoutAHookOnlyTheLineIsLoggedWithAHookOnlyTheHookHearsIt) {
  auto slot = round_end_hook_slot();
  {
    bm::testing::LogSince log;
    round_end_notice(*slot, entry(42));
    EXPECT_TRUE(log.has(" mission: 42 ended after its round: merges without waiting for its agent's turn\n"))
        << log.text();
  }
  std::vector<std::int64_t> heard;
  slot->install([&](const hub::Mission& m) { heard.push_back(m.id); });
  {
    bm::testing::LogSince log;
    round_end_notice(*slot, entry(7));
    EXPECT_EQ(heard, std::vector<std::int64_t>{7});
    EXPECT_FALSE(log.has("ended after its round")) << log.text();
  }
  slot->remove();
  bm::testing::LogSince log;
  round_end_notice(*slot, entry(8));
  EXPECT_EQ(heard, std::vector<std::int64_t>{7});
  EXPECT_EQ(log.count("8 ended after its round"), 1u);
}

// The hook holds both notices until the test releases them, so the test decides when remove() may
// finish.
TEST(RoundEndNotice, NoticesRunTogetherAndInstallingWaitsForThem) {
  std::promise<void> both_in;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> inside{0};
  auto slot = round_end_hook_slot([&](const hub::Mission&) {
    // True for exactly one of the two entries; a second set_value on the promise would throw.
    if (++inside == 2) both_in.set_value();
    released.wait();
  });
  std::thread first([&] { round_end_notice(*slot, entry(1)); });
  std::thread second([&] { round_end_notice(*slot, entry(2)); });
  // Two notices inside the hook at once: the read lock is shared.
  both_in.get_future().wait();
  std::atomic<bool> installed{false};
  std::promise<void> installing_started;
  std::thread installer([&] {
    installing_started.set_value();
    slot->remove();
    installed = true;
  });
  installing_started.get_future().wait();
  // Slow scheduling cannot make this fail wrongly: as long as remove() waits for the running
  // notices, the flag stays false until the release below.
  EXPECT_FALSE(installed.load()) << "the hook was replaced while two notices still ran it";
  // Must come before the joins, since both notice threads are blocked on this promise and joining
  // first would hang.
  release.set_value();
  first.join();
  second.join();
  installer.join();
  EXPECT_TRUE(installed.load());
}

}  // namespace
}  // namespace bm::merge
