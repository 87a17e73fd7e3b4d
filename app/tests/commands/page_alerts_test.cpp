/*
 * Checks the three page alerts of a project: unread messages, issues in review that are unseen,
 * and whether a mission is in conflict. The tests write channel, mission and issue files directly
 * into the hub and then ask for the counts, so each call has to pick up what changed on disk. The
 * log is checked as well, since it should gain a line only when the counts differ from the last
 * answer.
 */
#include "commands/page_alerts.h"

#include <fmt/format.h>

#include "hub_fixture.h"
#include "hub/issue_store.h"
#include "hub_changed.h"

namespace bm::app::commands {
namespace {

class PageAlertsTest : public HubCommandsTest {
 protected:
  Json alerts() {
    auto answer = call("page_alerts", Json{{"project", key}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  // `more` is placed as it stands before the closing brace, so text that adds fields must begin
  // with a comma.
  void mission(int id, std::string_view status, std::string_view more) {
    write_text(hub / "missions" / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"title":"m{}","goal":"g","status":"{}"{}}})", id, id, status, more));
  }
  // Changes an issue that already exists: the record is read first so that its other fields
  // survive the rewrite.
  void set_issue(std::int64_t id, std::string_view status, bool unseen) {
    fs::path file = hub::active_issue_path(hub, id);
    Json record = Json::parse(read_text(file));
    record["status"] = status;
    record["unseen"] = unseen;
    write_text(file, record.dump());
  }
};

TEST_F(PageAlertsTest, CountsWhatCallsForTheUserAndLogsOnlyChanges) {
  EXPECT_EQ(alerts().dump(), R"({"unread":0,"review":0,"conflict":false})");

  // Two messages from others after the read mark, one from the user before it.
  std::string mine = R"({"a":"user","t":"mine","d":1})" "\n";
  write_text(hub / "channels" / "general.jsonl",
             mine + R"({"a":"writer","t":"one","d":2})" "\n" R"({"a":"writer","t":"two","d":3})" "\n");
  // The read mark is the byte length of the user's line with its newline, so it ends exactly where
  // "one" begins and two messages stay unread.
  write_text(hub / "seen.json", fmt::format(R"({{"general":{}}})", mine.size()));
  auto first = create("looked at")["id"].get<std::int64_t>();
  auto second = create("not looked at")["id"].get<std::int64_t>();
  auto third = create("doing")["id"].get<std::int64_t>();
  set_issue(first, "review", false);
  set_issue(second, "review", true);
  // Only the second issue counts: the first is in review but seen, and this one is unseen but not
  // in review.
  set_issue(third, "doing", true);
  // Only a conflict of a mission under way counts.
  mission(1, "merged", R"(,"conflict":true)");
  mission(2, "waiting", R"(,"conflict":true)");
  // A paused mission does not count even though its status is running.
  mission(3, "running", R"(,"conflict":true,"paused":true)");
  mission(4, "running", R"(,"conflict":false)");
  Json got = alerts();
  EXPECT_EQ(got.dump(), R"({"unread":2,"review":1,"conflict":false})");
  // Running, not paused and in conflict, so this mission alone turns the flag true.
  mission(5, "running", R"(,"conflict":true)");
  // An issue written by another program.
  write_text(hub / "issues" / "70.json",
             R"({"id":70,"title":"Check the hedge","body":"","status":"review","assignee":"","unseen":true,"created":800000000,"updated":800000000,"comments":[]})");

  std::string line = fmt::format("page alerts of {}: 2 unread, 2 in review unseen, conflict true", hub.string());
  // The log length before the call limits the search to what that call adds.
  std::size_t before = log_text().size();
  EXPECT_EQ(alerts().dump(), R"({"unread":2,"review":2,"conflict":true})");
  EXPECT_NE(log_text().substr(before).find(line), std::string::npos) << log_text().substr(before);
  before = log_text().size();
  alerts();
  EXPECT_EQ(log_text().substr(before).find("page alerts of"), std::string::npos) << "unchanged counts log nothing";
}

TEST_F(PageAlertsTest, AKeyThatNamesNoProjectAndAMissingArgumentAreRefused) {
  auto unknown = call("page_alerts", Json{{"project", "../outside"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "There is no such project.");
  // Without a project the call fails instead of answering with zero counts.
  EXPECT_FALSE(call("page_alerts", Json::object()));
}

}  // namespace
}  // namespace bm::app::commands
