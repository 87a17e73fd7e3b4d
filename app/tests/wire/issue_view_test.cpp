/*
 * Pins down how a hub issue becomes the view sent to the page: which keys are written, in what
 * order, and how owner, times and due day are derived. Most tests start from one plain issue,
 * change a few fields and compare the serialized text, so a moved key fails as surely as a wrong
 * value. The owner and time rules are also called directly with tables of cases.
 */
#include "wire/issue_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "hub/issue_record.h"
#include "support/env.h"

namespace bm::app::wire {
namespace {

hub::Issue plain_issue() {
  hub::Issue issue;
  issue.id = 3;
  issue.title = "Title";
  issue.body = "Body";
  issue.status = "todo";
  issue.updated = 0.5;
  return issue;
}

// An empty body is left out, and the owner is still written because an empty assignee counts as
// "me". The time 0.5 becomes 978307200000 + 500.
TEST(IssueViewTest, AnIssueWithNothingOptionalCarriesOnlyTheFiveKeys) {
  hub::Issue issue = plain_issue();
  issue.body.clear();
  EXPECT_EQ(serialize_issue_view(issue_view(issue, {})),
            R"({"id":3,"title":"Title","status":"todo","updated":978307200500,"owner":"me"})");
  // The view made with bots leaves the body out even when the issue has one.
  issue.body = "Body";
  EXPECT_EQ(serialize_issue_view(issue_view_with_bots(issue, {})).find("Body"), std::string::npos);
}

TEST(IssueViewTest, EveryKeyIsWrittenInItsOrder) {
  hub::Issue issue = plain_issue();
  issue.status = "waiting";
  issue.assignee = "Codex 2";
  issue.comments.resize(2);
  issue.unseen = true;
  issue.mission = 12;
  // The first label is what turns on "suggested" here.
  issue.labels = std::vector<std::string>{"추천", "ui"};
  issue.extra.set("waitingOn", "PRJ-4");
  issue.extra.set("starting", "since noon");
  issue.extra.set("startFailed", true);
  issue.extra.set("retried", "once");
  issue.extra.set("due", " 2026-05-01 ");
  issue.extra.set("goalLoop", true);
  // Progress and resting are set on the view by hand, after the conversion.
  IssueView view = issue_view(issue, {});
  view.progress = "half";
  view.resting = true;
  EXPECT_EQ(serialize_issue_view(view),
            R"({"id":3,"title":"Title","body":"Body","status":"waiting","assignee":"Codex 2","updated":978307200500,)"
            R"("comments":2,"unseen":true,"mission":12,"labels":["추천","ui"],"owner":"Codex","suggested":true,)"
            R"("waitingOn":"PRJ-4","starting":"since noon","startFailed":true,"retried":"once","progress":"half",)"
            R"("resting":true,"due":"2026-05-01","goalLoop":true})");
}

TEST(IssueViewTest, WaitingOnAndFlagsAppearOnlyWhenTheyHold) {
  hub::Issue issue = plain_issue();
  issue.extra.set("waitingOn", "PRJ-4");  // left over from an earlier wait
  issue.extra.set("startFailed", false);
  issue.extra.set("goalLoop", "yes");
  issue.extra.set("due", "   ");
  issue.labels = std::vector<std::string>{"suggested"};
  Json json = issue_view_json(issue_view(issue, {}));
  for (const char* key : {"waitingOn", "startFailed", "goalLoop", "due", "suggested"})
    EXPECT_FALSE(json.contains(key)) << key;
  issue.labels = std::vector<std::string>{"ui", "Vorgeschlagen"};
  EXPECT_EQ(issue_view_json(issue_view(issue, {}))["suggested"], true);
}

// An engine must match the whole first word with its case: "Claude code" gives Claude, but "claude
// code" and "Claudette" give other.
TEST(IssueViewTest, OwnerFollowsTheAssignee) {
  std::vector<std::string> bots = {"Release Bot"};
  struct {
    const char* assignee;
    const char* owner;
  } cases[] = {
      {"", "me"},
      {"Me", "me"},
      {"나", "me"},
      {"me", "other"},
      {"Claude code", "Claude"},
      {"claude code", "other"},
      {"Claudette", "other"},
      {"TAV", "TAV"},
      {"Voru fast", "Voru"},
      {"release bot", "other"},
      {"Grok", "Grok"},
      {"Someone", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(issue_owner(c.assignee, bots), c.owner) << c.assignee;
  // A bot named like an engine is still a bot.
  std::vector<std::string> engine_bot = {"codex"};
  // Bot names are compared without regard to case and before engines, so the bot "codex" claims
  // "Codex".
  EXPECT_EQ(issue_owner("Codex", engine_bot), "other");
}

// Hub times count seconds from 2001, which is 978307200 seconds after 1970. Half a millisecond
// rounds up to 1, NaN gives 0, and values out of range stop at the limits of the 64-bit integer.
TEST(IssueViewTest, HubTimesBecomeMillisecondsSince1970) {
  struct {
    double seconds;
    std::int64_t millis;
  } cases[] = {
      {0, 978307200000},
      {0.0005, 978307200001},
      {-978307201.25, -1250},
      {1.25, 978307201250},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(view_millis(c.seconds), c.millis) << c.seconds;
}

// The same instant is 08:30 on the next day in Seoul, nine hours ahead. Each change of TZ needs
// its own tzset, since the C library may otherwise keep the earlier zone.
TEST(IssueViewTest, ANumberDueIsTheLocalDay) {
  hub::Issue issue = plain_issue();
  // 2026-05-01 23:30 UTC.
  issue.extra.set("due", 1777678200.0 - 978307200.0);
  {
    testing::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(issue_view(issue, {}).due, "2026-05-01");
  }
  {
    testing::ScopedEnv tz("TZ", "Asia/Seoul");
    ::tzset();
    EXPECT_EQ(issue_view(issue, {}).due, "2026-05-02");
  }
  ::tzset();
}

}  // namespace
}  // namespace bm::app::wire
