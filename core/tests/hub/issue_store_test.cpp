/*
 * Checks how issues live as numbered JSON files in a hub's issues folder and its archive, from
 * creation and listing to saving, commenting and looking up the issue of a mission. Tests often
 * place files directly with put(), then call the store and compare both the returned records and
 * what is on disk. Saving is tested as a chain: the status rules change the record, the file is
 * written, and the linked mission and copied files follow. Caches, the mention router and the
 * processor count outlive a single test, so the fixture resets them.
 */
#include "hub/issue_store.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "hub/app_events.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/listing_threads.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/record_caches.h"
#include "record_test_support.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::folder_listing;
using bm::testing::read_bytes;
using bm::testing::write_bytes;

// The text in more is spliced in right after the comments array, so it must begin with its own
// comma, as in ,"mission":4. The id fills the record and its title but not the file name, which
// lets a test make the two disagree.
std::string issue_json(std::int64_t id, std::string_view status = "todo", std::string_view more = "",
                       double updated = 1) {
  return fmt::format(
      R"({{"id":{},"title":"T{}","body":"","status":"{}","assignee":"","created":1,"updated":{},"comments":[]{}}})", id,
      id, status, updated, more);
}

class IssueStore : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"issue-store"};
  fs::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  void SetUp() override {
    reset_hub_caches_for_testing();
    ASSERT_TRUE(create_hub_folder(hub, "/work/shop"));
  }
  void TearDown() override {
    reset_hub_caches_for_testing();
    // The routing test installs a lambda that refers to its local vector; left in place, it would
    // be called after that vector is gone.
    hub::set_mention_router(nullptr);
    set_listing_processors_for_testing(std::nullopt);
  }
  // Writes to disk without going through the store, so tests can set up empty, oddly named or
  // archived files.
  void put(std::string_view where, std::string_view name, std::string_view json) {
    write_bytes(hub / std::string(where) / std::string(name), json);
  }
  // Keeps the order of the list, so comparing the result checks sorting as well as content.
  std::vector<std::int64_t> ids(const std::vector<std::shared_ptr<const IssueSummary>>& list) {
    std::vector<std::int64_t> out;
    for (const auto& s : list) out.push_back(s->id);
    return out;
  }
};

TEST_F(IssueStore, NewNumbersSkipArchivedIssues) {
  auto first = create_issue(hub, "First", "", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 1);
  // The numbers in use are 1, 3 and an archived 12. The next one is therefore 13; counting live
  // files alone would give 4 and later clash with the archive.
  put("issues", "3.json", issue_json(3));
  put("issues/archive", "12.json", issue_json(12));
  auto next = create_issue(hub, "  Fix login  ", "  ", "Me");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 13);
  EXPECT_EQ(next->title, "Fix login");
  // The title is trimmed, but the body is stored exactly as given, even when it is just spaces.
  EXPECT_EQ(next->body, "  ");
  EXPECT_EQ(next->status, "todo");
  ASSERT_EQ(next->comments.size(), 1u);
  EXPECT_EQ(next->comments[0].text, "Created the issue.");
  EXPECT_EQ(next->comments[0].author, "Me");
  EXPECT_EQ(next->comments[0].app, true);
  // The first issue was created without an author, so it got no "Created the issue." comment.
  EXPECT_TRUE(first->comments.empty());
  EXPECT_EQ(read_hub_issue(hub, 13)->title, "Fix login");
}

TEST_F(IssueStore, CreationLogsAndPublishesItsEvent) {
  // Numbers 1 to 4 are taken, so the new issue is 5 and its ticket key SHO-5.
  for (int i = 1; i <= 4; ++i) put("issues", fmt::format("{}.json", i), issue_json(i));
  std::size_t lines = bm::testing::log_count("#5 created by Me (title 9 chars, body 0 chars)");
  ASSERT_TRUE(create_issue(hub, "Fix login", "", "Me"));
  EXPECT_EQ(bm::testing::log_count("#5 created by Me (title 9 chars, body 0 chars)"), lines + 1);
  std::string events = read_bytes(hub / "events" / "events.jsonl");
  // Matched as a piece of the line, which leaves open the fields that stand before the topic.
  EXPECT_NE(events.find(R"("topic":"issue.created","source":"app","message":"SHO-5 created: Fix login","ref":"SHO-5","bot":"Me")"),
            std::string::npos)
      << events;
}

TEST_F(IssueStore, ABlankTitleTakesNoNumber) {
  auto refused = create_issue(hub, " \t ", "body", "Me");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An issue needs a title.");
  // The refusal comes before anything is written, so even the issues folder does not exist.
  EXPECT_FALSE(fs::exists(hub / "issues"));
}

TEST_F(IssueStore, CreatorsOnManyThreadsNeverShareANumber) {
  std::vector<std::int64_t> numbers(16);
  {
    std::vector<std::jthread> threads;
    // Each thread writes to its own slot, so the vector needs no lock. The jthreads join when the
    // inner block closes, which makes all sixteen numbers ready before they are checked.
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&, t] { numbers[t] = create_issue(hub, "race", "", "").value().id; });
  }
  EXPECT_EQ(std::set<std::int64_t>(numbers.begin(), numbers.end()).size(), 16u);
  EXPECT_EQ(read_issues(hub).size(), 16u);
}

// Creators in separate processes (the desktop and the companion) take distinct numbers,
// and each publishes its own event with its own id.
TEST_F(IssueStore, CreatorsInSeveralProcessesNeverShareANumberNorAnEventId) {
  constexpr int kProcesses = 4, kEach = 10;
  // The child processes do not share memory with the parent, so each returns its numbers as text.
  // The space after every number keeps the pieces apart when they are joined.
  auto race = bm::testing::race_children(kProcesses, [&] {
    std::string piece;
    for (int i = 0; i < kEach; ++i) {
      auto made = create_issue(hub, "race", "", "Me");
      // A failed creation is reported as -1, which would break the check that the lowest number is
      // 1.
      piece += fmt::format("{} ", made ? made->id : -1);
    }
    return piece;
  });
  ASSERT_TRUE(race.all_exited);
  std::set<std::int64_t> numbers;
  std::istringstream in(race.bytes);
  for (std::int64_t n; in >> n;) numbers.insert(n);
  // Forty distinct numbers with 1 as the lowest and 40 as the highest leave no gap and no repeat.
  EXPECT_EQ(numbers.size(), std::size_t(kProcesses * kEach));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kProcesses * kEach);
  std::set<std::uint64_t> event_ids;
  std::set<std::string> refs;
  std::istringstream lines(read_bytes(hub / "events" / "events.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    // A line torn by two processes writing at once would fail to parse here, so this loop also
    // checks that events are appended whole.
    Json e = Json::parse(line);
    event_ids.insert(e["id"].get<std::uint64_t>());
    refs.insert(e["ref"].get<std::string>());
  }
  EXPECT_EQ(event_ids.size(), std::size_t(kProcesses * kEach));
  EXPECT_EQ(refs.size(), std::size_t(kProcesses * kEach));
  EXPECT_EQ(*event_ids.rbegin(), std::uint64_t(kProcesses * kEach));
}

TEST_F(IssueStore, ListingTakesNumberedFilesAndSortsById) {
  put("issues", "7.json", issue_json(7));
  put("issues", "+8.json", issue_json(8));
  put("issues", "-3.json", issue_json(-3));
  // The file name says 2 but the record says 20; the listing and the index go by the record.
  put("issues", "2.json", issue_json(20));
  // An empty file yields no issue but still counts as a file: 7, +8, -3, 2 and 4 make the five
  // files expected below, against four issues.
  put("issues", "4.json", "");
  for (const char* ignored : {"7.json.bak", "notes.json", ".json", "+.json", "x7.json"})
    put("issues", ignored, issue_json(99));
  EXPECT_EQ(ids(read_issues(hub)), (std::vector<std::int64_t>{-3, 7, 8, 20}));
  IssueIndex index;
  // A leftover entry that matches no file; the scan must drop it.
  index[55] = {};
  auto listing = sidebar_issue_scan(hub, index);
  EXPECT_EQ(listing.files, 5u);
  EXPECT_EQ(ids(listing.issues), (std::vector<std::int64_t>{-3, 7, 8, 20}));
  EXPECT_EQ(index.size(), 4u);
  // The key is the record's id while the path keeps the real file name, so a path cannot be
  // rebuilt from the key.
  EXPECT_EQ(index.at(20).path, hub / "issues" / "2.json");
  fs::remove_all(hub / "issues");
  EXPECT_TRUE(read_issues(hub).empty());
  sidebar_issue_scan(hub, index);
  EXPECT_TRUE(index.empty());
}

TEST_F(IssueStore, LargeBoardsAreReadWholeOnTwoThreads) {
  // Fixes the processor count so the test does not depend on the machine; TearDown lifts it again.
  set_listing_processors_for_testing(2);
  // Files are written from 300 down to 1, so ascending order in the result cannot come from the
  // order of creation.
  for (int i = 300; i >= 1; --i) put("issues", fmt::format("{}.json", i), issue_json(i));
  auto list = read_issues(hub);
  ASSERT_EQ(list.size(), 300u);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a->id < b->id; }));
  EXPECT_EQ(read_issue_records(hub).size(), 300u);
}

TEST_F(IssueStore, WritingAppliesTheStatusRulesAndKeepsItsSummary) {
  auto made = create_issue(hub, "Work", "", "");
  ASSERT_TRUE(made);
  // Edits a copy, so that made stays as it was at creation, without stamps, for the second edit
  // below.
  Issue edit = *made;
  edit.status = "doing";
  edit.extra.set("customKey", "kept");
  auto doing = write_issue(hub, edit);
  ASSERT_TRUE(doing);
  ASSERT_TRUE(doing->extra.find("workStarted"));
  double started = doing->extra.find("workStarted")->get<double>();

  // An edit that comes without the stamps keeps the stored ones.
  Issue review = *made;
  review.status = "review";
  auto reviewed = write_issue(hub, review);
  ASSERT_TRUE(reviewed);
  EXPECT_EQ(reviewed->extra.find("workStarted")->get<double>(), started);
  EXPECT_TRUE(reviewed->extra.find("workEnded"));
  // Work stamps are carried over from the stored file, but customKey is not: an edit that comes
  // without it removes it.
  EXPECT_FALSE(reviewed->extra.find("customKey"));

  // Saving has already put the new summary in the cache, so the listing shows the review status
  // without reading a file and logs no read line.
  std::size_t lines = bm::testing::log_count("issue file(s) in shop-0a1b2c3d");
  auto list = read_issues(hub);
  EXPECT_EQ(list[0]->status(), "review");
  EXPECT_EQ(bm::testing::log_count("issue file(s) in shop-0a1b2c3d"), lines);
}

TEST_F(IssueStore, SavingRunsTheAfterSaveRules) {
  hub::Mission m;
  m.id = 4;
  m.title = "m";
  m.goal = "g";
  m.status = "running";
  ASSERT_TRUE(hub::save_mission(hub, m));
  // Saving the mission put its card on the board.
  auto number = find_issue_number(hub, 4);
  ASSERT_TRUE(number);
  auto made = read_hub_issue(hub, *number);
  ASSERT_TRUE(made);
  Issue waiting = *made;
  waiting.status = "waiting";
  waiting.extra.set("waitingOn", "the designer");
  // Saving the issue as waiting also puts its mission on hold, as the next check reads from the
  // mission's file.
  ASSERT_TRUE(write_issue(hub, waiting));
  EXPECT_EQ(read_mission_file(hub, 4)->status, "waiting");
  fs::path copies = issue_files_dir(hub, made->id);
  write_bytes(copies / "shot.png", "png");
  // Reads the record again so that the edit starts from what is stored, including anything the
  // previous save changed.
  Issue done = *read_hub_issue(hub, made->id);
  done.status = "done";
  auto saved = write_issue(hub, done);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->extra.find("waitEnded")->get<std::string>(),
            "Wait ended · Waited on: the designer · Why: Moved by hand → Done");
  EXPECT_FALSE(fs::exists(copies));
  EXPECT_EQ(read_mission_file(hub, 4)->status, "running");
}

TEST_F(IssueStore, ArchivedIssuesAreWrittenAndCommentedInTheArchive) {
  // Issue 9 exists in the archive alone. Both the comment and the rewrite must find it there, or a
  // second live copy of the same number would appear.
  put("issues/archive", "9.json", issue_json(9, "done"));
  auto commented = add_issue_comment(hub, 9, "Me", "  looks fine  ", false);
  ASSERT_TRUE(commented);
  EXPECT_FALSE(fs::exists(hub / "issues" / "9.json"));
  auto stored = read_hub_issue(hub, 9);
  ASSERT_EQ(stored->comments.size(), 1u);
  EXPECT_EQ(stored->comments[0].text, "looks fine");
  EXPECT_EQ(stored->comments[0].app, false);
  EXPECT_EQ(stored->comments[0].extra.find("timed")->get<bool>(), true);
  Issue again = *stored;
  again.title = "Renamed";
  ASSERT_TRUE(write_issue(hub, again));
  // The archive folder is the sole entry, so neither write left a live file or a temporary one
  // behind.
  EXPECT_EQ(folder_listing(hub / "issues"), "archive\n");
  EXPECT_EQ(read_hub_issue(hub, 9)->title, "Renamed");
}

TEST_F(IssueStore, BadCommentsLeaveTheFileAsItWas) {
  put("issues", "2.json", issue_json(2));
  // The whole file is compared, so even a changed update time after a refused comment would show.
  std::string before = read_bytes(hub / "issues" / "2.json");
  auto empty = add_issue_comment(hub, 2, "Me", " \n ", false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "The comment is empty.");
  auto missing = add_issue_comment(hub, 77, "Me", "hello", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no issue #77.");
  EXPECT_EQ(read_bytes(hub / "issues" / "2.json"), before);
}

TEST_F(IssueStore, OnlyTheUsersOwnAtCommentsAreRouted) {
  put("issues", "2.json", issue_json(2));
  std::vector<hub::Mention> seen;
  hub::set_mention_router([&](const hub::Mention& m) { seen.push_back(m); });
  // Of these three comments the first alone is routed: the second is marked as written by the app,
  // and the third does not begin with the mention.
  ASSERT_TRUE(add_issue_comment(hub, 2, "Me", "@scout look", false));
  ASSERT_TRUE(add_issue_comment(hub, 2, "Brindlemor", "@scout look", true));
  ASSERT_TRUE(add_issue_comment(hub, 2, "Me", "ask @scout", false));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].source, "issue:2");
  // The mention carries the data root, which is two levels above the hub folder.
  EXPECT_EQ(seen[0].data, data.path());
  EXPECT_EQ(seen[0].text, "@scout look");
}

TEST_F(IssueStore, TicketPrefixes) {
  // Without a ticket-prefix file the prefix is derived, and shop gives SHO.
  EXPECT_EQ(ticket_prefix(hub), "SHO");
  write_bytes(hub / "ticket-prefix", "  ops \n");
  // The file's text is trimmed but keeps its case, so it stays ops. A file of blanks counts as no
  // file, as the next lines check.
  EXPECT_EQ(ticket_prefix(hub), "ops");
  write_bytes(hub / "ticket-prefix", "   ");
  EXPECT_EQ(ticket_prefix(hub), "SHO");
  // Several words give their initials, at most four, so the five-word name ends as LGBC. Words
  // split at hyphens, underscores, spaces and where a capital follows a small letter: myDBServer
  // is my and DBServer, hence MD. A single word gives its first three characters, and v2Engine is
  // one word because its capital follows a digit. An empty name or one that begins with a digit
  // falls back to BM.
  struct {
    const char* name;
    const char* prefix;
  } cases[] = {{"order-service", "OS"}, {"myDBServer", "MD"},        {"hub", "HUB"}, {"2fast", "BM"},
               {"order_service_v2", "OSV"}, {"Le Grand Bleu Café Noir", "LGBC"}, {"", "BM"}, {"v2Engine", "V2E"}};
  for (const auto& c : cases) EXPECT_EQ(derive_ticket_prefix(c.name), c.prefix) << c.name;
}

TEST_F(IssueStore, IssuesOfAMission) {
  // Two issues name mission 4, and the lower number, 6, is the one found.
  put("issues", "9.json", issue_json(9, "todo", R"(,"mission":4)"));
  put("issues", "6.json", issue_json(6, "todo", R"(,"mission":4)"));
  put("issues/archive", "11.json", issue_json(11, "done", R"(,"mission":5)"));
  put("issues/archive", "8.json", issue_json(8, "done", R"(,"mission":5)"));
  write_bytes(hub / "ticket-prefix", "ABC");
  EXPECT_EQ(find_issue_number(hub, 4), 6);
  EXPECT_EQ(issue_ticket_key(hub, 4), "ABC-6");
  // The plain lookup leaves out the archive, so mission 5 is found by the second function alone,
  // again with the lower number.
  EXPECT_EQ(find_issue_number(hub, 5), std::nullopt);
  EXPECT_EQ(find_issue_number_with_archive(hub, 5), 8);
  EXPECT_EQ(mission_label_in_text(hub, "merge of mission 4 by pid 7"), "ABC-6");
  // No issue belongs to mission 42, so its own number is shown instead. Text without the word
  // mission followed by a number gives nothing.
  EXPECT_EQ(mission_label_in_text(hub, "mission 42"), "#42");
  EXPECT_EQ(mission_label_in_text(hub, "mission x1"), std::nullopt);
  EXPECT_EQ(mission_label_in_text(hub, "missions 4"), std::nullopt);
}

TEST_F(IssueStore, TheArchiveNewestFirst) {
  auto now = fs::file_time_type::clock::now();
  for (int i = 1; i <= 50; ++i) {
    // The two orders are opposed on purpose: a higher number means a later file time but a lower
    // updated value.
    put("issues/archive", fmt::format("{}.json", i), issue_json(i, "done", "", 1000 - i));
    fs::last_write_time(hub / "issues" / "archive" / fmt::format("{}.json", i), now - std::chrono::minutes(100 - i));
  }
  // File times choose the twenty files, 31 to 50, and the updated values then sort them, from 969
  // down to 950.
  auto newest = read_archived_issues(hub, true, 20);
  ASSERT_EQ(newest.size(), 20u);
  EXPECT_EQ(newest.front()->id, 31);  // updated 969, the highest of files 31..50
  EXPECT_EQ(newest.back()->id, 50);
  EXPECT_EQ(read_archived_issues(hub, false, 0).size(), 50u);
}

TEST_F(IssueStore, TheArchiveCountIsItsNumberedJsonFiles) {
  // The archive folder does not exist yet, which counts as zero.
  EXPECT_EQ(archived_issue_count(hub), 0u);
  // Four names count: 1, +2, -3 and 007. A double sign, a capital extension and a number too large
  // for 64 bits are left out. The content is a bare {}, so the name alone decides.
  for (const char* name : {"1.json", "+2.json", "-3.json", "007.json", "x.json", "1.json.bak", "1.JSON", ".json",
                           "a1.json", "+-4.json", "99999999999999999999.json"})
    write_bytes(hub / "issues" / "archive" / name, "{}");
  write_bytes(hub / "issues" / "5.json", issue_json(5));
  EXPECT_EQ(archived_issue_count(hub), 4u);
}

}  // namespace
}  // namespace bm::hub
