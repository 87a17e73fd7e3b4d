/*
 * Checks the cached reading of issue records, both as summaries and as full issues. A read
 * compares the file's stamp, its size and modification time, with the one kept beside the cached
 * entry, and goes to the disk when they differ. Single reads, listings and saves share the summary
 * cache, so an entry filed by one has to be found by the others. The tests prove this by counting
 * reads, with `hub_reads_of` for the hub and the `reads` counter handed to `load_issue_summary`.
 * Log lines are counted as well, since a failed or recovered decode leaves one.
 */
#include "hub/issue_reads.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "hub/hub_reads.h"
#include "hub/issue_store.h"
#include "hub/record_caches.h"
#include "record_test_support.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

using bm::testing::fixture;
using bm::testing::log_count;
using bm::testing::write_bytes;

class IssueReads : public ::testing::Test {
 protected:
  // The caches outlive a single test, and some tests check the exact number of entries, so each
  // one has to start with empty caches.
  void SetUp() override { reset_hub_caches_for_testing(); }
  std::filesystem::path issue(const std::string& name) { return hub.path() / "issues" / name; }
  std::string hub_name() const { return hub.path().filename().string(); }
  bm::testing::TempDir hub{"hub-reads"};
  // Raised by `load_issue_summary` when it reads a file and left alone when the cache answers.
  // Listings and full reads do not take it, so those are measured with `hub_reads_of`.
  std::atomic<std::uint64_t> reads{0};
};

TEST_F(IssueReads, UnchangedFilesAreAnsweredFromTheCacheWithoutBeingRead) {
  write_bytes(issue("12.json"), fixture("hub", "issue_full.json"));
  auto stamp = hub_file_stamp(issue("12.json"));
  auto first = load_issue_summary(hub.path(), issue("12.json"), stamp, reads);
  ASSERT_TRUE(first);
  EXPECT_EQ(reads, 1u);
  // A second, independent count. Together the two show that the repeated call did not read the
  // file in some way that `reads` misses.
  std::uint64_t disk_reads = hub_reads_of(hub.path());
  auto second = load_issue_summary(hub.path(), issue("12.json"), stamp, reads);
  EXPECT_EQ(second, first);
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(hub_reads_of(hub.path()), disk_reads);

  // A stamp of another size or time goes to the disk, and the new summary replaces the entry.
  FileStamp other = *stamp;
  // Flipping the lowest bit always gives a different time, one nanosecond away, while the size
  // stays equal. The file itself is not touched, so the stamp alone causes the new read.
  other.modified->nanos ^= 1;
  auto third = load_issue_summary(hub.path(), issue("12.json"), other, reads);
  ASSERT_TRUE(third);
  EXPECT_NE(third, first);
  EXPECT_EQ(reads, 2u);
  EXPECT_EQ(load_issue_summary(hub.path(), issue("12.json"), other, reads), third);
  // One path has one entry: the summary with the new stamp took the place of the old one instead
  // of being added beside it.
  EXPECT_EQ(summary_cache_len(), 1u);
}

TEST_F(IssueReads, EmptyAndMissingFilesGiveNothingSilently) {
  write_bytes(issue("1.json"), "");
  std::string log_before = bm::testing::app_log_text();
  // With no stamp given, the callee looks at the file itself. An empty or absent file then ends
  // the call before any read, so `reads` stays 0 and the log does not change.
  EXPECT_FALSE(load_issue_summary(hub.path(), issue("1.json"), std::nullopt, reads));
  EXPECT_FALSE(load_issue_summary(hub.path(), issue("2.json"), std::nullopt, reads));
  EXPECT_FALSE(read_issue_cached(hub.path(), issue("1.json")));
  // A folder in place of a record is treated the same way: no result and no log line.
  EXPECT_FALSE(read_issue_cached(hub.path(), hub.path() / "issues"));
  EXPECT_EQ(reads, 0u);
  EXPECT_EQ(bm::testing::app_log_text(), log_before);

  // With a stamp from the caller the file is read, and an empty text does not decode.
  FileStamp given{0, FileStamp::Time{1, 0}};
  EXPECT_FALSE(read_issue_cached(hub.path(), issue("1.json"), given));
  EXPECT_EQ(log_count("could not read issues/1.json in " + hub_name() + " (0 bytes): "), 1u);
}

TEST_F(IssueReads, ARepeatedKeyIsRecoveredLoggedAndKept) {
  write_bytes(issue("5.json"), fixture("hub", "issue_status_twice.json"));
  // The text stops after the field name on purpose, so the match does not depend on how the rest
  // of the decoder's message is worded.
  std::string line = "hub: recovered issues/5.json in " + hub_name() + " after decode error (duplicate field `status`";
  auto summary = load_issue_summary(hub.path(), issue("5.json"), std::nullopt, reads);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->status(), "review");
  EXPECT_EQ(log_count(line), 1u);
  EXPECT_EQ(load_issue_summary(hub.path(), issue("5.json"), std::nullopt, reads), summary);
  // Still one line, because the recovered summary was cached under its stamp and the second load
  // did not decode again.
  EXPECT_EQ(log_count(line), 1u);

  auto full = read_issue_cached(hub.path(), issue("5.json"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, "review");
  EXPECT_EQ(read_issue_cached(hub.path(), issue("5.json")), full);
  // Full issues are cached apart from summaries, so the first full read decodes the file once more
  // and logs a second line. The repeat is answered from the cache and adds none.
  EXPECT_EQ(log_count(line), 2u);
  // Reads never repair the file.
  EXPECT_EQ(bm::testing::read_bytes(issue("5.json")), fixture("hub", "issue_status_twice.json"));
}

TEST_F(IssueReads, UndecodableFilesAreLoggedAtEveryRead) {
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"6.json", fixture("hub", "issue_syntax_error.json")},
      {"7.json", fixture("hub", "issue_no_comments.json")},
      {"8.json",
       "{\"id\":8,\"title\":\"bad \xff byte\",\"body\":\"b\",\"status\":\"todo\",\"assignee\":\"a\",\"created\":1,"
       "\"updated\":2,\"comments\":[]}"},
      {"9.json", "[" + fixture("hub", "issue_minimal.json") + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(issue(c.name), c.bytes);
    std::string line = "hub: could not read issues/" + std::string(c.name) + " in " + hub_name() + " (" +
                       std::to_string(c.bytes.size()) + " bytes): ";
    EXPECT_FALSE(load_issue_summary(hub.path(), issue(c.name), std::nullopt, reads));
    // Failures are not cached. The same unchanged file is read and logged again, which gives two
    // lines for two calls.
    EXPECT_FALSE(load_issue_summary(hub.path(), issue(c.name), std::nullopt, reads));
    EXPECT_EQ(log_count(line), 2u);
    EXPECT_EQ(bm::testing::read_bytes(issue(c.name)), c.bytes);
  }
}

TEST_F(IssueReads, DoneIssuesAreNotKeptButOtherStatusesAre) {
  std::string text = fixture("hub", "issue_minimal.json");
  write_bytes(issue("3.json"), text);
  // The search text with its quotes is 6 characters long, so the replacement swaps exactly the
  // status value.
  write_bytes(issue("4.json"), std::string(text).replace(text.find("\"todo\""), 6, "\"done\""));
  // The comparison with `done` is case sensitive: `Done` counts as another status, and such an
  // issue is kept in the cache.
  write_bytes(issue("5.json"), std::string(text).replace(text.find("\"todo\""), 6, "\"Done\""));
  for (const char* name : {"3.json", "4.json", "5.json"}) ASSERT_TRUE(read_issue_cached(hub.path(), issue(name)));
  std::uint64_t before = hub_reads_of(hub.path());
  for (const char* name : {"3.json", "4.json", "5.json"}) ASSERT_TRUE(read_issue_cached(hub.path(), issue(name)));
  EXPECT_EQ(hub_reads_of(hub.path()) - before, 1u);  // only the done one
}

// `read_issue_cached` hands out the shared entry, while `read_issue_file` gives the caller a copy
// to edit. Changing the title of the copy must not show up in later cached reads.
TEST_F(IssueReads, OwnedCopiesAreIndependentOfTheCache) {
  write_bytes(issue("12.json"), fixture("hub", "issue_full.json"));
  auto shared = read_issue_cached(hub.path(), issue("12.json"));
  auto copy = read_issue_file(hub.path(), issue("12.json"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, *shared);
  copy->title = "changed";
  EXPECT_EQ(read_issue_cached(hub.path(), issue("12.json"))->title, "Board/filter crash");
}

TEST_F(IssueReads, ASavedIssueIsServedWithoutASecondRead) {
  auto issue_record = decode_issue(fixture("hub", "issue_full.json"));
  ASSERT_TRUE(issue_record);
  write_bytes(issue("12.json"), "{}");
  // The placeholder does not decode, so no summary is cached before the save. A later hit can then
  // only come from `keep_saved_issue_summary`.
  ASSERT_FALSE(load_issue_summary(hub.path(), issue("12.json"), std::nullopt, reads));
  issue_record->title = "Renamed";
  auto saved = serialize_issue(hub.path(), *issue_record, issue("12.json"));
  ASSERT_TRUE(saved) << saved.error();
  // Has to follow the save, because it needs the bytes and the stamp that `serialize_issue`
  // returned. The next load finds the same stamp on disk and reads nothing.
  keep_saved_issue_summary(issue("12.json"), *saved);
  std::uint64_t before = reads;
  auto summary = load_issue_summary(hub.path(), issue("12.json"), std::nullopt, reads);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->title, "Renamed");
  EXPECT_EQ(reads, before);
}

TEST_F(IssueReads, ListingReadsEveryIssueOnceAndThenFromTheCache) {
  for (int i = 1; i <= 300; ++i) {
    std::string text = fixture("hub", "issue_minimal.json");
    // `"id":3` is 6 characters long, so only the number changes and every file gets an id that
    // matches its name.
    text.replace(text.find("\"id\":3"), 6, "\"id\":" + std::to_string(i));
    write_bytes(issue(std::to_string(i) + ".json"), text);
  }
  write_bytes(issue("301.json"), fixture("hub", "issue_syntax_error.json"));
  std::uint64_t before = hub_reads_of(hub.path());
  auto listed = read_issues(hub.path());
  ASSERT_EQ(listed.size(), 300u);
  // The order is by number, not by file name. Sorted as text, `99.json` would come last instead of
  // `300.json`.
  EXPECT_EQ(listed.front()->id, 1);
  EXPECT_EQ(listed.back()->id, 300);
  // 300 good files and the broken one make 301 reads. The second listing adds one more, for the
  // broken file, whose failure was not kept.
  EXPECT_EQ(hub_reads_of(hub.path()) - before, 301u);
  EXPECT_EQ(read_issues(hub.path()).size(), 300u);
  EXPECT_EQ(hub_reads_of(hub.path()) - before, 302u);  // only the broken file is read again
}

TEST_F(IssueReads, AListingFilesItsSummariesWhereSingleReadsFindThem) {
  std::string text = fixture("hub", "issue_minimal.json");
  for (int i = 1; i <= 300; ++i) {
    std::string one = text;
    one.replace(one.find("\"id\":3"), 6, "\"id\":" + std::to_string(i));
    write_bytes(issue(std::to_string(i) + ".json"), one);
  }
  std::filesystem::create_directories(issue("400.json"));  // a folder with a record's name is no record
  std::filesystem::create_symlink(issue("7.json"), issue("401.json"));
  ASSERT_EQ(read_issues(hub.path()).size(), 301u) << "the link is read as the file it names";
  // The link has an entry under its own path beside the one for `7.json`: 300 files and one link
  // make 301. The folder named `400.json` adds none.
  EXPECT_EQ(summary_cache_len(), 301u);

  // Both ways of asking find the same entries: nothing is read again, nothing is filed twice.
  std::uint64_t before = hub_reads_of(hub.path());
  EXPECT_TRUE(load_issue_summary(hub.path(), issue("250.json"), std::nullopt, reads));
  EXPECT_TRUE(load_issue_summary(hub.path(), issue("3.json"), std::nullopt, reads));
  EXPECT_EQ(reads, 0u);

  // A changed file is read again at the next listing, and only it.
  std::string changed = text;
  changed.replace(changed.find("\"id\":3"), 6, "\"id\":150");
  // The first closing brace ends the record, as this fixture has no nested objects. The added key
  // makes the file longer, so its stamp differs even if the modification time were the same.
  changed.replace(changed.find('}'), 1, ",\"later\":true}");
  write_bytes(issue("150.json"), changed);
  auto listed = read_issues(hub.path());
  EXPECT_EQ(listed.size(), 301u);
  // `before` was taken ahead of the two single reads, so this one read covers them and the whole
  // second listing.
  EXPECT_EQ(hub_reads_of(hub.path()) - before, 1u);
  EXPECT_EQ(summary_cache_len(), 301u);
}

}  // namespace
}  // namespace bm::hub
