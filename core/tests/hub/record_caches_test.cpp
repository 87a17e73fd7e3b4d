/*
 * Exercises two process-wide caches of decoded hub files. The file cache answers only when the
 * size and time of the file match what was stored, and trims by count or bytes, oldest file first;
 * the summary cache trims by last use and takes the project on screen into account. Both are
 * addressed by file path and value type, so one file can hold several decoded forms at once. Much
 * of what is checked is bookkeeping: byte totals, entry counts and log lines must stay in step
 * with what was put in and dropped.
 */
#include "hub/record_caches.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>
#include <string>

#include "record_test_support.h"

namespace bm::hub {
namespace {

// The caches outlive a single test, so each one starts from a reset and leaves a reset behind.
// Without it the byte totals and trim orders would depend on which tests ran before, and a project
// set on screen would carry over.
class RecordCaches : public ::testing::Test {
 protected:
  void SetUp() override { reset_hub_caches_for_testing(); }
  void TearDown() override { reset_hub_caches_for_testing(); }
};

FileStamp stamp(std::uint64_t size, std::optional<std::int64_t> seconds = 1) {
  FileStamp s;
  s.size = size;
  // Passing std::nullopt leaves the time absent, which the caches must treat as different from any
  // real time.
  if (seconds) s.modified = FileStamp::Time{*seconds, 0};
  return s;
}

TEST(HubCacheKey, NumbersOnlyForPlainDecimalJsonNames) {
  // number and name exclude each other: name is null wherever a number is expected. 4294967295 is
  // the largest unsigned 32-bit value, so 4294967296 stays text. 007 must stay text as well,
  // because as the number 7 it would share its key with 7.json.
  struct {
    const char* path;
    const char* folder;
    std::optional<std::uint32_t> number;
    const char* name;
  } cases[] = {
      {"/h/issues/12.json", "/h/issues", 12, nullptr},
      {"/h/issues/0.json", "/h/issues", 0, nullptr},
      {"/h/issues/007.json", "/h/issues", std::nullopt, "007.json"},
      {"/h/issues/4294967295.json", "/h/issues", 4294967295u, nullptr},
      {"/h/issues/4294967296.json", "/h/issues", std::nullopt, "4294967296.json"},
      {"/h/docs/notes.md", "/h/docs", std::nullopt, "notes.md"},
      {"/h/issues/-1.json", "/h/issues", std::nullopt, "-1.json"},
      {"/h/issues/.json", "/h/issues", std::nullopt, ".json"},
      {"12.json", "", 12, nullptr},
      {"/h/issues/12.json/", "/h/issues", 12, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HubCacheKey key = hub_cache_key(c.path);
    EXPECT_EQ(key.folder, std::filesystem::path(c.folder));
    if (c.number) {
      // The index is checked first because std::get throws when the key holds the other form.
      ASSERT_EQ(key.name.index(), 0u);
      EXPECT_EQ(std::get<0>(key.name), *c.number);
    } else {
      ASSERT_EQ(key.name.index(), 1u);
      EXPECT_EQ(std::get<1>(key.name), c.name);
    }
  }
  // Folders compare as paths: a doubled separator names the same folder.
  EXPECT_EQ(hub_cache_key("/h//issues/1.json").folder, hub_cache_key("/h/issues/1.json").folder);
}

TEST_F(RecordCaches, StampsMustMatchExactlyAndAnAbsentTimeOnlyMatchesAbsent) {
  auto value = std::make_shared<const std::string>("v");
  file_cache_insert<std::string>("/h/issues/1.json", stamp(10), value, 10);
  // Shared pointers compare by address, so a hit must return the stored object itself and not an
  // equal copy.
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/1.json", stamp(10)), value);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/1.json", stamp(11)), nullptr);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/1.json", stamp(10, 2)), nullptr);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/1.json", stamp(10, std::nullopt)), nullptr);
  // File and stamp match here, but nothing was stored as int: the value type is part of the
  // lookup.
  EXPECT_EQ(file_cache_find<int>("/h/issues/1.json", stamp(10)), nullptr);

  file_cache_insert<std::string>("/h/issues/2.json", stamp(10, std::nullopt), value, 10);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/2.json", stamp(10, std::nullopt)), value);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/2.json", stamp(10)), nullptr);
}

TEST_F(RecordCaches, FileCacheTrimsOldestFirstWhenItPassesItsByteBudget) {
  auto value = std::make_shared<const std::string>("v");
  std::size_t logged = bm::testing::log_count("file cache full: trimmed");
  // Twenty entries of 60,000 bytes: the total passes 1 MiB on the eighteenth.
  for (int i = 0; i < 20; ++i) {
    // The file time grows with i, so the lowest numbers are the oldest and must be trimmed first.
    file_cache_insert<std::string>("/h/issues/" + std::to_string(i) + ".json", stamp(60'000, 100 + i), value, 60'000);
  }
  // The eighteenth insert trimmed the five oldest (to 13 entries, under 768 KiB); two more came after.
  EXPECT_EQ(file_cache_len(), 15u);
  // An entry costs 64 bytes on top of its value. Seventeen make 1,021,088, within the 1,048,576 of
  // 1 MiB, and the eighteenth makes 1,081,152. Thirteen come to 780,832, under the 786,432 of 768
  // KiB, while fourteen would be 840,896, so five have to go.
  EXPECT_EQ(file_cache_bytes(), 15u * 60'064u);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/4.json", stamp(60'000, 104)), nullptr);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/5.json", stamp(60'000, 105)), value);
  EXPECT_EQ(file_cache_find<std::string>("/h/issues/19.json", stamp(60'000, 119)), value);
  EXPECT_GT(bm::testing::log_count("file cache full: trimmed"), logged);
}

TEST_F(RecordCaches, ANewStampDropsTheOldValuesOfAnEntry) {
  file_cache_insert<std::string>("/h/a/1.json", stamp(5), std::make_shared<const std::string>("a"), 5);
  file_cache_insert<int>("/h/a/1.json", stamp(5), std::make_shared<const int>(1), 4);
  // Both forms of the file share one entry, so the 64 bytes count once: 64 + 5 + 4.
  EXPECT_EQ(file_cache_bytes(), 64u + 9u);
  // A new stamp means the file has changed. The string form was decoded from the old content, so
  // it must go too, although only the int is replaced.
  file_cache_insert<int>("/h/a/1.json", stamp(6), std::make_shared<const int>(2), 4);
  EXPECT_EQ(file_cache_find<std::string>("/h/a/1.json", stamp(6)), nullptr);
  EXPECT_EQ(*file_cache_find<int>("/h/a/1.json", stamp(6)), 2);
  EXPECT_EQ(file_cache_bytes(), 64u + 4u);
  invalidate_hub_cache("/h/a/1.json");
  EXPECT_EQ(file_cache_len(), 0u);
  EXPECT_EQ(file_cache_bytes(), 0u);
}

TEST_F(RecordCaches, SummaryOfAProjectNotOnScreenIsNotKeptOnceFull) {
  set_on_screen_project("/hubs/shown");
  auto value = std::make_shared<const int>(1);
  // Fills the cache to its limit with summaries of a project that is not on screen.
  for (std::uint32_t i = 0; i < 32'768; ++i)
    summary_cache_insert<int>("/hubs/other/issues/" + std::to_string(i) + ".json", stamp(1), value, 1);
  ASSERT_EQ(summary_cache_len(), 32'768u);

  std::size_t unkept_lines = bm::testing::log_count("summary(ies) of projects not on screen read without keeping");
  // With the cache full, a summary of another project off screen is not stored. Storing it would
  // push out entries for something nobody is looking at.
  summary_cache_insert<int>("/hubs/third/issues/1.json", stamp(1), value, 1);
  EXPECT_EQ(summary_cache_len(), 32'768u);
  EXPECT_EQ(summary_cache_probe<int>("/hubs/third/issues/1.json", stamp(1)), nullptr);
  EXPECT_EQ(bm::testing::log_count("summary(ies) of projects not on screen read without keeping"), unkept_lines + 1);

  // Replacing an entry of its own file is always allowed.
  summary_cache_insert<int>("/hubs/other/issues/5.json", stamp(2), value, 1);
  EXPECT_EQ(summary_cache_probe<int>("/hubs/other/issues/5.json", stamp(2)), value);
  EXPECT_EQ(summary_cache_len(), 32'768u);

  std::size_t trims = bm::testing::log_count("summary cache full: trimmed 4097 summary(ies), 28672 kept");
  // The project on screen does get room. This insert makes 32,769 entries, and trimming 4,097
  // leaves 28,672, seven eighths of the limit, so the next inserts need no trim of their own.
  summary_cache_insert<int>("/hubs/shown/issues/1.json", stamp(1), value, 1);
  EXPECT_EQ(summary_cache_len(), 28'672u);
  EXPECT_EQ(summary_cache_probe<int>("/hubs/shown/issues/1.json", stamp(1)), value);
  EXPECT_EQ(bm::testing::log_count("summary cache full: trimmed 4097 summary(ies), 28672 kept"), trims + 1);
}

TEST_F(RecordCaches, TrimPassesSpareRecentEntriesThenTakeTheLeastRecentlyUsed) {
  auto value = std::make_shared<const int>(1);
  for (int i = 0; i < 4; ++i) summary_cache_insert<int>("/h/m/" + std::to_string(i) + ".json", stamp(1), value, 10);
  // Four entries are more than the two to keep, but none has been idle for 120 seconds, so the
  // idle limit spares them all.
  EXPECT_EQ(trim_summary_cache(2, 1'000'000, 120), 0u);
  // One second more than the idle limit, so that the entries not probed afterwards may be dropped.
  advance_summary_clock_for_testing(121);
  summary_cache_probe<int>("/h/m/0.json", stamp(1));  // 0 is now the most recent, and not idle
  // Entries 1 and 2 go as the least recently used. Entry 3 is just as idle but stays, because the
  // count is then down to two.
  EXPECT_EQ(trim_summary_cache(2, 1'000'000, 120), 2u);
  EXPECT_NE(summary_cache_probe<int>("/h/m/0.json", stamp(1)), nullptr);
  EXPECT_EQ(summary_cache_probe<int>("/h/m/1.json", stamp(1)), nullptr);
  EXPECT_EQ(summary_cache_probe<int>("/h/m/2.json", stamp(1)), nullptr);
  // Without an idle limit recent use protects nothing outright, it only sets the order: 3 goes
  // before 0, which was probed later.
  EXPECT_EQ(trim_summary_cache(1, 1'000'000, std::nullopt), 1u);
  EXPECT_NE(summary_cache_probe<int>("/h/m/0.json", stamp(1)), nullptr);
  // Only the value's own 10 bytes are counted; the 64 bytes per entry belong to the file cache.
  EXPECT_EQ(summary_cache_bytes(), 10u);
}

TEST_F(RecordCaches, FocusCoversItsFolderByWholeComponents) {
  // With no project set, the focus does not shut this key out. is_on_screen reports the same state
  // as an empty optional instead.
  EXPECT_TRUE(summary_focus_contains(hub_cache_key("/x/issues/1.json")));
  std::size_t lines = bm::testing::log_count("summary cache: p-1 is on screen");
  set_on_screen_project("/hubs/p-1");
  // Showing the same project again must not log a second line.
  set_on_screen_project("/hubs/p-1");
  EXPECT_EQ(bm::testing::log_count("summary cache: p-1 is on screen"), lines + 1);
  EXPECT_TRUE(summary_focus_contains(hub_cache_key("/hubs/p-1/issues/1.json")));
  // /hubs/p-10 begins with the text /hubs/p-1, so a plain prefix comparison would wrongly match
  // it.
  EXPECT_FALSE(summary_focus_contains(hub_cache_key("/hubs/p-10/issues/1.json")));
}

TEST(CacheSlot, TakingATypedValueShrinksTheSlotByOneForm) {
  auto a = std::make_shared<const int>(1);
  auto b = std::make_shared<const std::string>("b");
  // A slot holds nothing, One value or Many, and taking a value must step it down to the smaller
  // form: Many to One, One to std::monostate. The result is the size the value was stored with, or
  // nothing when the slot has no value of that type.
  CacheSlot slot;
  EXPECT_EQ(take_typed_value(slot, type_token<int>()), std::nullopt);

  slot.store({type_token<int>(), a}, 7);
  EXPECT_EQ(take_typed_value(slot, type_token<std::string>()), std::nullopt);
  EXPECT_EQ(slot.count(), 1u);
  EXPECT_EQ(take_typed_value(slot, type_token<int>()), 7u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(slot.held));

  slot.store({type_token<int>(), a}, 7);
  slot.store({type_token<std::string>(), b}, 9);
  ASSERT_TRUE(std::holds_alternative<CacheSlot::Many>(slot.held));
  EXPECT_EQ(take_typed_value(slot, type_token<int>()), 7u);
  ASSERT_TRUE(std::holds_alternative<CacheSlot::One>(slot.held));
  EXPECT_EQ(std::get<CacheSlot::One>(slot.held).size, 9u);
  EXPECT_EQ(slot.find(type_token<std::string>())->value, b);
  EXPECT_EQ(a.use_count(), 1);  // the taken value was let go
}

TEST_F(RecordCaches, FileCacheTrimsGoOldestFirstAndZeroEmptiesIt) {
  auto v = std::make_shared<const int>(1);
  file_cache_insert<int>("/h/a/1.json", stamp(1, 30), v, 100);
  // Trimming goes by file time and not by order of insertion. This entry has no time and counts as
  // the oldest, and the two with time 10 tie, so their folders decide.
  file_cache_insert<int>("/h/a/2.json", stamp(1, std::nullopt), v, 100);
  file_cache_insert<int>("/h/a/3.json", stamp(1, 10), v, 100);
  file_cache_insert<int>("/h/b/3.json", stamp(1, 10), v, 100);
  EXPECT_EQ(file_cache_count_trim_step(4), 0u);

  std::size_t lines = bm::testing::log_count("file cache trimmed 2 decoded file(s), 2 kept");
  EXPECT_EQ(file_cache_count_trim_step(2), 2u);
  EXPECT_EQ(bm::testing::log_count("file cache trimmed 2 decoded file(s), 2 kept"), lines + 1);
  // No time first, then the oldest of the two at 10 by folder.
  EXPECT_EQ(file_cache_find<int>("/h/a/2.json", stamp(1, std::nullopt)), nullptr);
  EXPECT_EQ(file_cache_find<int>("/h/a/3.json", stamp(1, 10)), nullptr);
  EXPECT_NE(file_cache_find<int>("/h/b/3.json", stamp(1, 10)), nullptr);
  EXPECT_NE(file_cache_find<int>("/h/a/1.json", stamp(1, 30)), nullptr);

  EXPECT_EQ(file_cache_bytes(), 2u * 164u);
  // A total of exactly the budget is within it, so nothing is trimmed.
  EXPECT_EQ(file_cache_byte_trim_step(2u * 164u), 0u);
  lines = bm::testing::log_count("file cache byte-trimmed 1 decoded file(s), 1 kept");
  // Each entry costs 100 + 64 = 164 bytes, so 200 leaves room for one. /h/b/3.json with time 10
  // goes before /h/a/1.json with time 30.
  EXPECT_EQ(file_cache_byte_trim_step(200), 1u);
  EXPECT_EQ(bm::testing::log_count("file cache byte-trimmed 1 decoded file(s), 1 kept"), lines + 1);
  EXPECT_NE(file_cache_find<int>("/h/a/1.json", stamp(1, 30)), nullptr);
  EXPECT_EQ(file_cache_byte_trim_step(0), 1u);
  EXPECT_EQ(file_cache_len(), 0u);
  EXPECT_EQ(file_cache_bytes(), 0u);
}

TEST_F(RecordCaches, ASecondValueOfTheSameTypeReplacesTheFirstAndItsBytes) {
  file_cache_insert<int>("/h/a/1.json", stamp(1), std::make_shared<const int>(1), 10);
  file_cache_insert<std::string>("/h/a/1.json", stamp(1), std::make_shared<const std::string>("s"), 20);
  file_cache_insert<int>("/h/a/1.json", stamp(1), std::make_shared<const int>(2), 5);
  // The 10 bytes of the first int must be taken off before the new 5 are added, or the total would
  // drift upwards with each replacement.
  EXPECT_EQ(file_cache_bytes(), 64u + 20u + 5u);
  EXPECT_EQ(*file_cache_find<int>("/h/a/1.json", stamp(1)), 2);
  EXPECT_EQ(*file_cache_find<std::string>("/h/a/1.json", stamp(1)), "s");
}

TEST_F(RecordCaches, OnScreenIsUnsetUntilAProjectIsShown) {
  // The empty answer lets a caller tell "no project shown yet" from "belongs to another project",
  // which is false.
  EXPECT_EQ(is_on_screen("/hubs/p-1/issues/1.json"), std::nullopt);
  set_on_screen_project("/hubs/p-1");
  EXPECT_EQ(is_on_screen("/hubs/p-1/issues/1.json"), true);
  EXPECT_EQ(is_on_screen("/hubs/p-10/issues/1.json"), false);
}

}  // namespace
}  // namespace bm::hub
