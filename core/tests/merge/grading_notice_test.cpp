/*
 * Checks when grading_concurrency_notice returns a line about a reduced grading count and when it
 * stays silent. The state passed to each call remembers the last note and the repeats held back
 * since, so the calls within a test depend on their order. The fixture gives each test a fresh
 * state.
 */
#include "merge/grading_notice.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::merge {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Notice : ::testing::Test {
  GradingNoticeState state;
  // Times are offsets from this fixed point, so the one-minute limit is tested to the second
  // without waiting.
  Clock::time_point start = Clock::time_point{} + 1000s;
  std::optional<std::string> note(std::uint32_t chosen, std::uint32_t default_count, const char* load,
                                  const char* pressure, std::chrono::seconds at) {
    return grading_concurrency_notice(state, chosen, default_count, load, pressure, start + at);
  }
};

TEST_F(Notice, NothingWhenNotScaledDown) {
  EXPECT_EQ(note(5, 5, "0.50", "normal", 0s), std::nullopt);
  // Choosing more than the default, 6 against 5, is not a reduction either.
  EXPECT_EQ(note(6, 5, "0.50", "normal", 1s), std::nullopt);
}

TEST_F(Notice, RepeatsWithinAMinuteAreCountedThenReported) {
  EXPECT_EQ(note(2, 5, "1.60", "normal", 0s),
            "grading concurrency scaled down to 2/5 (load/CPU=1.60, memory pressure=normal)");
  // A new load figure alone still counts as a repeat.
  EXPECT_EQ(note(2, 5, "1.70", "normal", 10s), std::nullopt);
  EXPECT_EQ(note(2, 5, "1.80", "normal", 59s), std::nullopt);
  // The limit is reached at exactly 60s. The calls at 10s and 59s make up the 2 repeats.
  EXPECT_EQ(note(2, 5, "1.90", "normal", 60s),
            "grading concurrency scaled down to 2/5 (load/CPU=1.90, memory pressure=normal; 2 identical repeat(s) "
            "suppressed in last 60s)");
  // A new minute started with that note.
  EXPECT_EQ(note(2, 5, "1.90", "normal", 100s), std::nullopt);
  EXPECT_EQ(note(2, 5, "1.90", "normal", 120s),
            "grading concurrency scaled down to 2/5 (load/CPU=1.90, memory pressure=normal; 1 identical repeat(s) "
            "suppressed in last 60s)");
  // Nothing was held back since 120s, so the repeat clause is left out.
  EXPECT_EQ(note(2, 5, "1.90", "normal", 180s),
            "grading concurrency scaled down to 2/5 (load/CPU=1.90, memory pressure=normal)");
}

TEST_F(Notice, ChangedFiguresAreNotedAtOnceWithThePriorRepeats) {
  ASSERT_TRUE(note(2, 5, "1.60", "normal", 0s));
  EXPECT_EQ(note(2, 5, "1.60", "normal", 1s), std::nullopt);
  EXPECT_EQ(note(2, 5, "1.60", "normal", 2s), std::nullopt);
  // A changed count or pressure does not wait for the minute to end.
  EXPECT_EQ(
      note(1, 5, "2.60", "normal", 3s),
      "grading concurrency scaled down to 1/5 (load/CPU=2.60, memory pressure=normal) (2 prior repeat(s) suppressed)");
  EXPECT_EQ(note(1, 5, "0.10", "critical", 4s),
            "grading concurrency scaled down to 1/5 (load/CPU=0.10, memory pressure=critical)");
}

TEST_F(Notice, BackToNormalForgetsTheLastNote) {
  ASSERT_TRUE(note(2, 5, "1.60", "normal", 0s));
  EXPECT_EQ(note(5, 5, "0.10", "normal", 1s), std::nullopt);
  // Without the reset at 1s, this would be a silent repeat of the note at 0s.
  EXPECT_EQ(note(2, 5, "1.60", "normal", 2s),
            "grading concurrency scaled down to 2/5 (load/CPU=1.60, memory pressure=normal)");
}

}  // namespace
}  // namespace bm::merge
