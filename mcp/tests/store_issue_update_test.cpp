/*
 * Pins down what saving a changed issue does beyond writing its file: notes for ended waits, work
 * times, the way out of the archive, the linked mission and the log. Most tests on the fixture
 * plant a record, send a new one and check the result, the file or the log, since the effects
 * depend on both the stored and the sent status. The last two tests need no folder: they stamp
 * JSON in memory with a clock they pass in.
 */
#include "store/store_issue_update.h"

#include <cmath>
#include <optional>

#include "store_fixture.h"
#include "store/store_missions.h"

namespace bm::mcp {
namespace {

using testing::read_text;

using IssueUpdates = testing::StoreTest;

// A wrong word, a missing status and a number all get the same refusal. Comparing the raw text
// shows that nothing was written, not even equal JSON in another layout.
TEST_F(IssueUpdates, AnUnknownStatusIsRefused) {
  put_issue({{"id", 1}, {"status", "todo"}});
  std::string before = read_text(issue_path(1));
  for (const char* text : {R"({"id":1,"status":"blocked"})", R"({"id":1})", R"({"id":1,"status":2})"}) {
    auto r = update_issue_record(ctx, Json::parse(text), "ann");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Status must be one of: todo, waiting, doing, review, done.");
  }
  EXPECT_EQ(read_text(issue_path(1)), before);
}

// The sent copy still holds waitingOn; the new status is what removes it. Its text lives on in the
// note, which is kept both as a comment and as waitEnded. The 13 in the log is the length of
// "design review".
TEST_F(IssueUpdates, EndingAWaitLeavesANote) {
  put_issue({{"id", 2}, {"status", "waiting"}, {"waitingOn", "design review"}, {"comments", Json::array()}});
  Json next = file_json(issue_path(2));
  next["status"] = "doing";
  auto r = update_issue_record(ctx, next, "ann");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->contains("waitingOn"));
  ASSERT_EQ((*r)["comments"].size(), 1u);
  const Json& c = (*r)["comments"][0];
  EXPECT_EQ(c["kind"], "waitEnded");
  EXPECT_EQ(c["author"], "ann");
  EXPECT_EQ(c["text"], "Wait ended · Waited on: design review · Why: Moved by hand → Doing");
  EXPECT_EQ((*r)["waitEnded"], c["text"]);
  EXPECT_EQ(file_json(issue_path(2)), *r);
  std::string lines = log();
  EXPECT_NE(lines.find("#2 waiting reason cleared (13 chars): status is doing"), std::string::npos);
  EXPECT_NE(lines.find("#2 wait ended -> doing by ann: note left"), std::string::npos);
  EXPECT_NE(lines.find("#2 waiting -> doing by ann"), std::string::npos);
}

// With no stored reason the note has no "Waited on" part, and the comment list is made on the
// spot. The log line names nobody and drops its "by".
TEST_F(IssueUpdates, AnEmptyActorSignsAsTheApp) {
  put_issue({{"id", 2}, {"status", "waiting"}});
  auto r = update_issue_record(ctx, {{"id", 2}, {"status", "todo"}}, "");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["comments"][0]["author"], "Brindlemor");
  EXPECT_EQ((*r)["waitEnded"], "Wait ended · Why: Moved by hand → To do");
  EXPECT_NE(log().find("#2 wait ended -> todo: note left"), std::string::npos);
}

// Row one skips the empty lines and trims the next. In row two the first line holds spaces, so it
// is not passed over; it trims to nothing and the key goes, although a usable line follows. The
// sent waitEnded is dropped because the issue is waiting.
TEST_F(IssueUpdates, TheWaitReasonIsItsFirstNonEmptyLine) {
  struct {
    const char* waiting_on;
    const char* stored;  // nullptr: removed
  } cases[] = {
      {"\n\n  first reason  \nsecond", "first reason"},
      {"   \nreal reason", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = update_issue_record(ctx, {{"id", 3}, {"status", "waiting"}, {"waitingOn", c.waiting_on}, {"waitEnded", "x"}}, "");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->contains("waitEnded"));
    if (c.stored)
      EXPECT_EQ((*r)["waitingOn"], c.stored);
    else
      EXPECT_FALSE(r->contains("waitingOn")) << c.waiting_on;
  }
  std::string long_reason;
  // Each step adds one two-byte character, 500 bytes in all. The 400 bytes left are 200 whole
  // characters.
  for (int i = 0; i < 250; ++i) long_reason += "\xc3\xa9";
  auto r = update_issue_record(ctx, {{"id", 3}, {"status", "waiting"}, {"waitingOn", long_reason}}, "");
  EXPECT_EQ((*r)["waitingOn"].get<std::string>().size(), 400u);
}

TEST_F(IssueUpdates, OnlyAReviewKeepsItsUnseenMark) {
  put_issue({{"id", 4}, {"status", "review"}, {"unseen", true}});
  auto kept = update_issue_record(ctx, {{"id", 4}, {"status", "review"}, {"unseen", true}}, "");
  EXPECT_TRUE(kept->contains("unseen"));
  // The sent record still carries unseen, so it is the status done that removes it.
  auto cleared = update_issue_record(ctx, {{"id", 4}, {"status", "done"}, {"unseen", true}}, "");
  EXPECT_FALSE(cleared->contains("unseen"));
  EXPECT_NE(log().find("#4 unseen mark cleared: status is done"), std::string::npos);
}

TEST_F(IssueUpdates, ArchivedIssuesStayArchivedOnlyWhileDone) {
  put_archived({{"id", 5}, {"status", "done"}});
  ASSERT_TRUE(update_issue_record(ctx, {{"id", 5}, {"status", "done"}, {"title", "again"}}, ""));
  EXPECT_EQ(file_json(archive_path(5))["title"], "again");
  EXPECT_FALSE(std::filesystem::exists(issue_path(5)));
  // Leaving done writes the live file and removes the archived one, so a single file is left for
  // the number.
  ASSERT_TRUE(update_issue_record(ctx, {{"id", 5}, {"status", "todo"}}, "bob"));
  EXPECT_TRUE(std::filesystem::exists(issue_path(5)));
  EXPECT_FALSE(std::filesystem::exists(archive_path(5)));
  EXPECT_NE(log().find("#5 back on the board from the archive (todo) by bob"), std::string::npos);
}

TEST_F(IssueUpdates, AssigneeChangesAreLogged) {
  put_issue({{"id", 6}, {"status", "doing"}, {"assignee", "ann"}});
  ASSERT_TRUE(update_issue_record(ctx, {{"id", 6}, {"status", "doing"}, {"assignee", ""}}, ""));
  EXPECT_NE(log().find("#6 assigned to nobody"), std::string::npos);
}

TEST_F(IssueUpdates, WorkTimesFollowTheMoves) {
  put_issue({{"id", 7}, {"status", "todo"}, {"created", 10.0}});
  auto doing = update_issue_record(ctx, {{"id", 7}, {"status", "doing"}, {"created", 10.0}}, "");
  ASSERT_TRUE(doing);
  double started = (*doing)["workStarted"].get<double>();
  EXPECT_GT(started, 10.0);
  Json done = {{"id", 7}, {"status", "done"}, {"created", 10.0}};  // the caller forgot the work times
  auto ended = update_issue_record(ctx, done, "");
  // The start is carried over from the stored file, so a caller that sends a partial record does
  // not lose it.
  EXPECT_EQ((*ended)["workStarted"].get<double>(), started);
  EXPECT_GE((*ended)["workEnded"].get<double>(), started);
  auto back = update_issue_record(ctx, {{"id", 7}, {"status", "todo"}}, "");
  EXPECT_FALSE(back->contains("workStarted"));
  EXPECT_FALSE(back->contains("workEnded"));

  // Straight to review by an assignee: the start is backfilled from the creation.
  put_issue({{"id", 8}, {"status", "waiting"}, {"created", 10.0}});
  auto review = update_issue_record(ctx, {{"id", 8}, {"status", "review"}, {"assignee", "ann"}, {"created", 10.0}}, "");
  EXPECT_EQ((*review)["workStarted"].get<double>(), 10.0);
}

// The issue's mission number leads to missions/3.json, which has to be read again after each
// update. The wait copies status and reason there; the return to doing sets running and takes the
// reason out.
TEST_F(IssueUpdates, TheMissionFollowsTheTicketIntoAndOutOfTheWait) {
  put_mission({{"id", 3}, {"status", "running"}});
  put_issue({{"id", 9}, {"status", "doing"}, {"mission", 3}});
  ASSERT_TRUE(update_issue_record(ctx, {{"id", 9}, {"status", "waiting"}, {"mission", 3}, {"waitingOn", "keys"}}, ""));
  Json mission = file_json(mission_path(3));
  EXPECT_EQ(mission["status"], "waiting");
  EXPECT_EQ(mission["waitingOn"], "keys");
  ASSERT_TRUE(update_issue_record(ctx, {{"id", 9}, {"status", "doing"}, {"mission", 3}}, ""));
  mission = file_json(mission_path(3));
  EXPECT_EQ(mission["status"], "running");
  EXPECT_FALSE(mission.contains("waitingOn"));
}

// The answer has two layers: r says whether the call worked, *r whether the labels changed.
// Suggested gives way to Hotfix in row one, and in row three Hotfix also moves to the front. The
// Korean tag counts as already tagged, even with a number beside it.
TEST_F(IssueUpdates, HotfixTags) {
  struct {
    Json labels;
    std::optional<Json> result;
  } cases[] = {
      {Json::array({"Suggested", "bug"}), Json::array({"Hotfix", "bug"})},
      {Json::array({"Hotfix", "bug"}), std::nullopt},
      {Json::array({"bug", "Hotfix", "Suggested"}), Json::array({"Hotfix", "bug"})},
      {Json::array({"핫픽스", 3}), std::nullopt},
  };
  for (const auto& c : cases) {
    Json issue = {{"id", 11}, {"status", "todo"}, {"labels", c.labels}};
    put_issue(issue);
    auto r = tag_issue_hotfix(ctx, issue, "ann");
    ASSERT_TRUE(r);
    if (c.result) {
      ASSERT_TRUE(*r) << c.labels.dump();
      EXPECT_EQ((**r)["labels"], *c.result);
    } else {
      EXPECT_FALSE(*r) << c.labels.dump();
    }
  }
  EXPECT_NE(log().find(R"(#11 tagged hotfix by ann (tags now ["Hotfix", "bug"]))"), std::string::npos);
}

}  // namespace
}  // namespace bm::mcp

namespace bm::mcp {
namespace {

// A start above 0 wins, then a numeric created, then now, and the result is capped at now. So 5000
// becomes 1000 rather than falling back to 10, while -4 does fall back to 10. The value is both
// returned and written to workStarted.
TEST(WorkStartStamp, TakesTheGivenStartElseTheCreationNeverLaterThanNow) {
  const double now = 1000;
  struct {
    const char* name;
    std::optional<double> start;
    const char* issue;
    double stamp;
  } cases[] = {
      {"created yesterday, no start given", std::nullopt, R"({"id":1,"created":913.6})", 913.6},
      {"a start in the future", 5000, R"({"id":1,"created":10})", now},
      {"a start of 0 counts as none", 0, R"({"id":1,"created":10})", 10},
      {"a start below 0 counts as none", -4, R"({"id":1,"created":10})", 10},
      {"created as text is ignored", std::nullopt, R"({"id":1,"created":"10"})", now},
      {"no created and no start", std::nullopt, R"({"id":1})", now},
      {"created in the future", std::nullopt, R"({"id":1,"created":9999})", now},
      {"a given start wins over created", 20, R"({"id":1,"created":10})", 20},
  };
  for (const auto& c : cases) {
    Json issue = Json::parse(c.issue);
    EXPECT_EQ(stamp_work_started(c.start, issue, now), c.stamp) << c.name;
    EXPECT_EQ(issue["workStarted"], c.stamp) << c.name;
  }
}

// Comparing dumped text checks the key order too. The stamp is a double, so 7 is written as 7.0.
TEST(WorkStartStamp, ReplacesAnOldStampInPlaceAndAddsANewOneLast) {
  Json issue = Json::parse(R"({"id":1,"workStarted":5,"title":"t"})");
  stamp_work_started(7, issue, 100);
  EXPECT_EQ(issue.dump(), R"({"id":1,"workStarted":7.0,"title":"t"})");
  Json fresh = Json::parse(R"({"id":2,"title":"t"})");
  stamp_work_started(std::nullopt, fresh, 100);
  EXPECT_EQ(fresh.dump(), R"({"id":2,"title":"t","workStarted":100.0})");
  // A clock that is no number leaves the given start, and a start that is none is null.
  Json odd = Json::parse(R"({"id":3})");
  EXPECT_EQ(stamp_work_started(8, odd, std::nan("")), 8);
  EXPECT_EQ(odd["workStarted"], 8.0);
  // With no start and no created, the NaN clock would be the stamp; null is stored in its place,
  // and the earlier 8 is not reused.
  stamp_work_started(std::nullopt, odd, std::nan(""));
  EXPECT_TRUE(odd["workStarted"].is_null());
}

}  // namespace
}  // namespace bm::mcp
