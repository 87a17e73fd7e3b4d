/*
 * Exercises the process-wide summary cache: replacing and dropping entries, the byte count that
 * goes with them, and the trimming of idle ones. The fixture empties the cache on both sides of
 * each test, so lengths and byte counts can be compared as absolute values.
 */
#include "hub/summary_cache.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "record_test_support.h"

namespace bm::hub {
namespace {

class SummaryCache : public ::testing::Test {
 protected:
  void SetUp() override { reset_hub_caches_for_testing(); }
  void TearDown() override { reset_hub_caches_for_testing(); }
};

// The modification time is fixed, so two stamps differ only through `size`.
FileStamp stamp(std::uint64_t size) {
  FileStamp s;
  s.size = size;
  s.modified = FileStamp::Time{5, 0};
  return s;
}

std::shared_ptr<const IssueSummary> summary(std::string title) {
  auto s = std::make_shared<IssueSummary>();
  s->title = ThinText(title);
  return s;
}

TEST_F(SummaryCache, ReplacingAnEntryChangesTheBytesByTheDifferenceOnly) {
  keep_summary("/h/p/issues/1.json", stamp(1), summary("a"));
  std::uint64_t small = summary_cache_bytes();
  keep_summary("/h/p/issues/1.json", stamp(2), summary(std::string(100, 'x')));
  EXPECT_EQ(summary_cache_len(), 1u);
  EXPECT_GT(summary_cache_bytes(), small);
  // The title has the same length as the first one, so the count must return exactly to `small`;
  // adding without subtracting the replaced entry would show up here.
  keep_summary("/h/p/issues/1.json", stamp(3), summary("a"));
  EXPECT_EQ(summary_cache_bytes(), small);
  EXPECT_EQ(summary_cache_probe<IssueSummary>("/h/p/issues/1.json", stamp(2)), nullptr);
  EXPECT_NE(summary_cache_probe<IssueSummary>("/h/p/issues/1.json", stamp(3)), nullptr);
}

TEST_F(SummaryCache, DropRemovesOneEntryAndAMissingOneChangesNothing) {
  keep_summary("/h/p/issues/1.json", stamp(1), summary("a"));
  keep_summary("/h/p/issues/notes.json", stamp(1), summary("b"));
  // No entry has number 7, so both must survive. A numbered file is addressed by its integer and
  // another by its whole name, as the next two calls do.
  drop_summary("/h/p/issues", FileKey{std::uint32_t{7}});
  EXPECT_EQ(summary_cache_len(), 2u);
  drop_summary("/h/p/issues", FileKey{std::uint32_t{1}});
  drop_summary("/h/p/issues", FileKey{std::string("notes.json")});
  EXPECT_EQ(summary_cache_len(), 0u);
  EXPECT_EQ(summary_cache_bytes(), 0u);
}

TEST_F(SummaryCache, ThePeriodicTrimTakesOnlyIdleEntriesAndSaysSo) {
  for (int i = 0; i < 3; ++i) keep_summary("/h/p/issues/" + std::to_string(i) + ".json", stamp(1), summary("t"));
  EXPECT_EQ(summary_cache_idle_trim_step(0, 120), 0u);
  // Moves the cache's clock instead of sleeping. An idle time equal to the limit of 120 is already
  // enough to be trimmed.
  advance_summary_clock_for_testing(120);
  // Earlier tests may have logged the same sentence, so only the increase by one is checked.
  std::size_t lines = bm::testing::log_count("summary cache idle-trimmed 3 summary(ies), 0 kept, 0 KiB");
  EXPECT_EQ(summary_cache_idle_trim_step(0, 120), 3u);
  EXPECT_EQ(bm::testing::log_count("summary cache idle-trimmed 3 summary(ies), 0 kept, 0 KiB"), lines + 1);
}

}  // namespace
}  // namespace bm::hub
