/*
 * Checks how a folder of numbered JSON records is listed, read in chunks on worker threads and
 * turned into ordered issue, mission, archive and sidebar lists. The chunking tests hand made-up
 * entries to their own callback, so no record file is opened there; the others write real files
 * into a temporary hub and read them back. The processor count, the failing of worker starts and
 * the caches live outside the fixture, so a test sets what it needs in its body and the fixture
 * puts it back afterwards.
 */
#include "hub/record_scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "hub/issue_store.h"
#include "hub/mission_listing.h"
#include "hub/record_caches.h"
#include "record_test_support.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_bytes;

// The id also makes the title, and `created` stays 1, so records differ in age only through
// `updated`. The doubled braces are how fmt writes a literal brace.
std::string issue_json(std::int64_t id, double updated = 1) {
  return fmt::format(
      R"({{"id":{},"title":"T{}","body":"","status":"todo","assignee":"","created":1,"updated":{},"comments":[]}})", id,
      id, updated);
}

// The number equals the index, which lets a callback use it as a position in its own vector. The
// paths lead nowhere because the callbacks look at the number alone.
std::vector<NumberedEntry> entries_of(std::size_t n) {
  std::vector<NumberedEntry> entries;
  for (std::size_t i = 0; i < n; ++i)
    entries.push_back({fmt::format("/nowhere/{}.json", i), static_cast<std::int64_t>(i), std::nullopt});
  return entries;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
template <typename List>
std::vector<std::int64_t> ids(const List& list) {
  std::vector<std::int64_t> out;
  for (const auto& s : list) out.push_back(s->id);
  return out;
}

class RecordScan : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"record-scan"};
  // Must stay below `data`: members are initialized in the order they are declared, and this one
  // calls data.path().
  fs::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  void SetUp() override { reset_hub_caches_for_testing(); }
  // Runs even after a failed ASSERT has left the test body early, so a forced processor count or
  // failing worker starts cannot reach the next test.
  void TearDown() override {
    reset_hub_caches_for_testing();
    set_listing_processors_for_testing(std::nullopt);
    fail_worker_starts_for_testing(false);
  }
  // `where` may be nested, such as issues/archive. No test here creates the folders beforehand, so
  // this counts on write_bytes to make them.
  void put(std::string_view where, std::string_view name, std::string_view json) {
    write_bytes(hub / std::string(where) / std::string(name), json);
  }
};

// The rows sit on both sides of the limits: 128 files stay on one thread and 129 take two, 64
// processors still give two threads, and a single processor keeps even 5000 files on one.
TEST(ListingThreads, SmallFoldersAndSingleProcessorsStayOnTheCaller) {
  struct {
    std::size_t files, processors, threads;
  } cases[] = {{0, 8, 1}, {128, 8, 1}, {129, 2, 2}, {129, 1, 1}, {256, 2, 2}, {5000, 64, 2}, {5000, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(listing_threads(c.files, c.processors), c.threads) << c.files;
}

// Which thread read each entry, and the records in the order they came back.
struct Observed {
  std::mutex mutex;
  std::vector<std::thread::id> reader;
  // Sized up front so that a callback can store at its entry's number without growing the vector
  // while another thread uses it.
  explicit Observed(std::size_t n) : reader(n) {}
};

// An odd count gives the extra entry to the first chunk: 129 splits into 65 and 64, while 130
// splits into 65 and 65. At 128 entries, or with one processor, there is no split and the caller
// reads everything.
TEST_F(RecordScan, ChunksFollowTheEntryCountAndTheProcessors) {
  struct {
    std::size_t entries, processors;
    std::size_t first_chunk;  // entries read by the first thread; all of them when sequential
    bool on_caller;
  } cases[] = {{0, 2, 0, true}, {128, 2, 128, true}, {129, 2, 65, false}, {130, 2, 65, false}, {129, 1, 129, true}};
  for (const auto& c : cases) {
    set_listing_processors_for_testing(c.processors);
    auto entries = entries_of(c.entries);
    Observed seen(c.entries);
    auto got = scan_entries_parallel(entries, [&](const NumberedEntry& e) -> std::optional<std::int64_t> {
      // The callback may run on two threads at once; the lock keeps their writes to `seen` apart.
      std::lock_guard lock(seen.mutex);
      seen.reader[static_cast<std::size_t>(e.number)] = std::this_thread::get_id();
      return e.number;
    });
    ASSERT_EQ(got.size(), c.entries);
    // Entries go in by ascending number, so a sorted result shows that the chunks were joined in
    // entry order, whichever thread finished first.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << c.entries;
    std::set<std::thread::id> threads(seen.reader.begin(), seen.reader.end());
    // Without entries `reader` is empty: no thread id was recorded to compare, and front() further
    // down would be undefined.
    if (c.entries == 0) continue;
    if (c.on_caller) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()}) << c.entries;
      continue;
    }
    EXPECT_EQ(threads.size(), 2u) << c.entries;
    // Once split, both chunks belong to workers; the calling thread reads none of the entries
    // itself.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << c.entries;
    // The thread that read entry 0 owns the first chunk, so counting its id gives that chunk's
    // length, 65 for 129 entries.
    auto first = std::count(seen.reader.begin(), seen.reader.end(), seen.reader.front());
    EXPECT_EQ(static_cast<std::size_t>(first), c.first_chunk) << c.entries;
  }
}

// The multiples of 7 from 0 to 294 are 43 entries spread over both chunks, which leaves 257. A
// rejected entry must leave neither a gap nor a shift in what follows.
TEST_F(RecordScan, RejectedEntriesAreLeftOutAndTheRestKeepTheirOrder) {
  set_listing_processors_for_testing(2);
  auto entries = entries_of(300);
  auto got = scan_entries_parallel(entries, [](const NumberedEntry& e) -> std::optional<std::int64_t> {
    if (e.number % 7 == 0) return std::nullopt;
    return e.number;
  });
  std::vector<std::int64_t> want;
  for (std::int64_t i = 0; i < 300; ++i)
    if (i % 7) want.push_back(i);
  EXPECT_EQ(got, want);
}

// Entry 150 lies in the second chunk, so entries 100 to 149 are lost too although their reads had
// succeeded. The exception itself does not reach the caller, which gets 0 to 99.
TEST_F(RecordScan, AThrowingWorkerCostsExactlyItsChunk) {
  set_listing_processors_for_testing(2);
  auto entries = entries_of(200);  // chunks of 100 and 100
  auto got = scan_entries_parallel(entries, [](const NumberedEntry& e) -> std::optional<std::int64_t> {
    if (e.number == 150) throw std::runtime_error("broken reader");
    return e.number;
  });
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 99);
}

// With 300 entries and two processors the work would go to workers. When they fail to start, all
// entries must still come back in order, read on the calling thread.
TEST_F(RecordScan, WorkersThatCannotStartLeaveTheirChunksToTheCaller) {
  set_listing_processors_for_testing(2);
  fail_worker_starts_for_testing(true);
  auto entries = entries_of(300);
  std::set<std::thread::id> threads;
  auto got = scan_entries_parallel(entries, [&](const NumberedEntry& e) -> std::optional<std::int64_t> {
    threads.insert(std::this_thread::get_id());  // one thread only, so no lock
    return e.number;
  });
  EXPECT_EQ(got.size(), 300u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// "+12.json" and "012.json" also read as 12, so that number is expected three times and the
// comparison needs a multiset. Entries are told by their names alone here, as each file holds the
// same issue.
TEST_F(RecordScan, OnlyNumberedJsonFilesAreEntries) {
  for (const char* name : {"12.json", "+12.json", "012.json", "-3.json", "0.json"}) put("issues", name, issue_json(1));
  // Each name misses the pattern in its own way, such as a capital extension, no digits, two
  // signs, an inner space or a temporary suffix. The long run of nines has 20 digits and does not
  // fit a signed 64-bit number.
  for (const char* name : {"12.JSON", "a12.json", ".json", "-.json", "+.json", "+-3.json", "1 2.json",
                           "99999999999999999999.json", "12.json.tmp", ".12.json.77.1.tmp"})
    put("issues", name, issue_json(1));
  // The literal is split because a hex escape takes in every hex digit after it, so "\xff1" would
  // be read as one oversized character. The byte 0xff cannot occur in UTF-8, and such a name is
  // left out.
  put("issues",
      "\xff"
      "1.json",
      issue_json(1));
  std::vector<NumberedEntry> entries = numbered_json_entries(hub / "issues");
  std::multiset<std::int64_t> numbers;
  for (const auto& e : entries) numbers.insert(e.number);
  EXPECT_EQ(numbers, (std::multiset<std::int64_t>{-3, 0, 12, 12, 12}));
  for (const auto& e : entries) EXPECT_FALSE(e.stamp);
  EXPECT_TRUE(numbered_json_entries(hub / "missing").empty());
}

TEST_F(RecordScan, IssueBoardsComeInAscendingNumberWithoutBrokenFiles) {
  set_listing_processors_for_testing(2);
  // Written from the highest number down, so that ascending output cannot simply be the order of
  // creation.
  for (int i = 200; i >= 1; --i) put("issues", fmt::format("{}.json", i), issue_json(i));
  put("issues", "-3.json", issue_json(-3));
  put("issues", "77.json", "{\"id\":77,\"title\":");  // cut off mid-write
  put("issues", "78.json", "");                       // a claimed number not yet written
  put("issues", "79.json", "[1,2]");                  // not an issue
  auto list = read_issues(hub);
  std::vector<std::int64_t> want{-3};
  for (int i = 1; i <= 200; ++i)
    if (i < 77 || i > 79) want.push_back(i);
  EXPECT_EQ(ids(list), want);
  // The full records must skip the same three broken files as the summaries: 200 files plus the
  // negative one, less three, makes 198.
  EXPECT_EQ(read_issue_records(hub).size(), want.size());
  EXPECT_EQ(read_issue_records(hub).front().id, -3);
  EXPECT_TRUE(read_issues(data.path() / "no-such-hub").empty());
}

TEST_F(RecordScan, IssueReadsLogWhatTheyParsedOnly) {
  for (int i = 1; i <= 3; ++i) put("issues", fmt::format("{}.json", i), issue_json(i));
  bm::testing::LogSince log;
  read_issues(hub);
  EXPECT_NE(log.text().find("summary cache: read 3 of 3 issue file(s) in shop-0a1b2c3d"), std::string::npos)
      << log.text();
  // A fresh capture is needed because `log` still holds the line from the first read.
  bm::testing::LogSince again;
  read_issues(hub);
  EXPECT_EQ(again.text().find("summary cache: read"), std::string::npos);  // nothing parsed, nothing said
}

// The broken file 141 is left out of both lists but still counts in the log line, which therefore
// says 141 while 140 missions come back. Missions run downwards by id, the reverse of the issue
// board.
TEST_F(RecordScan, MissionsComeHighestIdFirstAndCountListedFiles) {
  set_listing_processors_for_testing(2);
  for (int i = 1; i <= 140; ++i)
    put("missions", fmt::format("{}.json", i),
        fmt::format(R"({{"id":{},"title":"M","goal":"G","status":"running"}})", i));
  put("missions", "141.json", "not json");
  bm::testing::LogSince log;
  auto list = read_missions(hub);
  ASSERT_EQ(list.size(), 140u);
  EXPECT_EQ(list.front()->id, 140);
  EXPECT_EQ(list.back()->id, 1);
  EXPECT_NE(log.text().find("summary cache: read 141 of 141 mission file(s)"), std::string::npos) << log.text();
  auto records = read_mission_records(hub);
  ASSERT_EQ(records.size(), 140u);
  EXPECT_EQ(records.front().id, 140);
}

TEST_F(RecordScan, NewestArchivedFilesAreChosenByTimeThenNumber) {
  const fs::path archive = hub / "issues" / "archive";
  put("issues/archive", "4.json", issue_json(4, 10));
  put("issues/archive", "5.json", issue_json(5, 30));
  put("issues/archive", "6.json", issue_json(6, 20));
  for (const char* name : {"4.json", "5.json", "6.json"}) {
    // Files written one after another could differ in modification time. Giving all three the same
    // one forces the tie that the number has to settle.
    struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (archive / name).c_str(), times, 0), 0);
  }
  // A file whose time cannot be read (a link to nothing) counts as the oldest: were it
  // taken as new, its high number would push out a real file.
  fs::create_symlink(archive / "gone.json", archive / "9.json");
  auto newest = read_archived_issues(hub, true, 2);
  EXPECT_EQ(ids(newest), (std::vector<std::int64_t>{5, 6}));  // the two highest numbers, newest `updated` first
  // With the flag off the limit of 1 has no effect: all three readable files come back, ordered by
  // `updated` as 30, 20, 10.
  EXPECT_EQ(ids(read_archived_issues(hub, false, 1)), (std::vector<std::int64_t>{5, 6, 4}));
}

// All three share `updated` 7 and are written as 3, 8, 5, so neither the time field nor the order
// of writing can give the expected 8, 5, 3.
TEST_F(RecordScan, ArchiveTiesOnUpdatedGoToTheHigherNumber) {
  for (int i : {3, 8, 5}) put("issues/archive", fmt::format("{}.json", i), issue_json(i, 7));
  EXPECT_EQ(ids(read_archived_issues(hub, false, 0)), (std::vector<std::int64_t>{8, 5, 3}));
}

TEST_F(RecordScan, SidebarScansRebuildTheMemoAndTakeUnchangedFilesFromIt) {
  put("issues", "1.json", issue_json(1));
  put("issues", "2.json", issue_json(2));
  put("issues", "notes.json", issue_json(3));
  IssueIndex memo;
  IssueListing first = sidebar_issue_scan(hub, memo);
  // notes.json has no number in its name, so it is neither counted nor parsed although it holds a
  // valid issue.
  EXPECT_EQ(first.files, 2u);
  EXPECT_EQ(first.parsed, 2u);
  ASSERT_EQ(memo.size(), 2u);
  // Compares the pointers: the memo and the listing share one summary instead of holding equal
  // copies.
  EXPECT_EQ(memo.at(2).summary, first.issues.back());

  // Even with the summary cache emptied, an unchanged file comes from the memo.
  reset_hub_caches_for_testing();
  put("issues", "3.json", issue_json(3));
  IssueListing second = sidebar_issue_scan(hub, memo);
  EXPECT_EQ(ids(second.issues), (std::vector<std::int64_t>{1, 2, 3}));
  // Three files are listed but only 3.json is new to the memo, so it alone is parsed.
  EXPECT_EQ(second.parsed, 1u);
  EXPECT_EQ(second.issues.front(), first.issues.front());

  // A memo that only gained entries would keep summaries of deleted files; with the folder gone it
  // has to end up empty.
  fs::remove_all(hub / "issues");
  IssueListing gone = sidebar_issue_scan(hub, memo);
  EXPECT_TRUE(gone.issues.empty());
  EXPECT_EQ(gone.files, 0u);
  EXPECT_TRUE(memo.empty());
}

}  // namespace
}  // namespace bm::hub
