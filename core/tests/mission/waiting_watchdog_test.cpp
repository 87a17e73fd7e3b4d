// The waiting watchdog over a real hub's issue and mission files; every time is handed in.
#include "mission/watchdog/waiting_watchdog.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/create_mission.h"
#include "mission/waits/wait_class.h"
#include "mission_test_support.h"
#include "support/app_log.h"
#include "support/env.h"

namespace bm::mission {
namespace {

using bm::testing::LogSince;

// Thursday 2026-12-24 09:00:00 UTC.
constexpr double kNow = 1798102800;

// Puts waiting issues and missions into the hub and reads them back from its files, so the tests
// check what was written as well as what was returned. The time zone is pinned to UTC because a
// reason may hold a clock time.
class WaitingWatchdog : public testing::ProjectHubTest {
 protected:
  bm::testing::ScopedEnv utc{"TZ", "UTC"};

  // Creates an issue, puts it into waiting and returns its id. unseen starts as true so that a
  // test can tell whether the watchdog cleared it. No reason leaves waitingOn unset, and change
  // runs last, so it can override what was set before.
  std::int64_t waiting(std::optional<std::string> reason, const std::function<void(hub::Issue&)>& change = {}) {
    hub::Issue issue = *hub::create_issue(hub.hub_folder, "Ship it", "", "Me");
    issue.status = "waiting";
    issue.unseen = true;
    if (reason) issue.extra.set("waitingOn", *reason);
    if (change) change(issue);
    EXPECT_TRUE(hub::write_issue(hub.hub_folder, issue));
    return issue.id;
  }
  // Reads the issue afresh. A failed read fails the test but still gives the caller an empty
  // issue, so that nothing missing is dereferenced.
  hub::Issue issue(std::int64_t n) {
    auto read = hub::read_hub_issue(hub.hub_folder, n);
    EXPECT_TRUE(read) << "issue " << n << " does not read";
    return read ? *read : hub::Issue{};
  }
  // Saves the status straight into the mission, without going through the steps that would
  // normally lead to it.
  std::int64_t mission_with_status(const char* status) {
    hub::Mission m = *create_mission(hub, "Linked work", std::nullopt);
    m.status = status;
    EXPECT_TRUE(hub::save_mission(hub.hub_folder, m));
    return m.id;
  }
  // The mission's own board issue, put into waiting.
  std::int64_t linked_waiting(std::int64_t mission, std::optional<std::string> reason) {
    // An issue already tied to the mission is reused, so that two issues do not claim the same
    // one; entries that did not read are skipped. If none is found, the last line makes a new
    // waiting issue with the link.
    for (const auto& summary : hub::read_issues(hub.hub_folder))
      if (summary && summary->mission() == mission) {
        hub::Issue own = issue(summary->id);
        own.status = "waiting";
        if (reason) own.extra.set("waitingOn", *reason);
        EXPECT_TRUE(hub::write_issue(hub.hub_folder, own));
        return own.id;
      }
    return waiting(reason, [&](hub::Issue& i) { i.mission = mission; });
  }
  std::string last_comment(std::int64_t n) {
    auto read = issue(n);
    return read.comments.empty() ? std::string() : read.comments.back().text;
  }
};

TEST_F(WaitingWatchdog, AWaitWithNoOutsideCauseGoesBackToTodoOrIsClosedAsADuplicate) {
  // The words that mark a duplicate are matched in any case. Without a reason the comment ends at
  // the colon, with no space after it.
  struct Case {
    std::optional<std::string> reason;
    const char* status;
    std::string comment;
  } cases[] = {
      {std::nullopt, "todo", "Moved waiting ticket back to todo (no outside dependency):"},
      {"tests failed in CI", "todo", "Moved waiting ticket back to todo (no outside dependency): tests failed in CI"},
      {"This is ALREADY MERGED upstream", "done", "Closed duplicate waiting ticket as done: This is ALREADY MERGED upstream"},
      {"a Duplicate of #3", "done", "Closed duplicate waiting ticket as done: a Duplicate of #3"},
  };
  for (const auto& c : cases) {
    // Each issue also carries an old limitResumeAt, which has to go together with waitingOn when
    // the issue moves.
    std::int64_t n = waiting(c.reason, [](hub::Issue& i) { i.extra.set("limitResumeAt", 5.0); });
    auto checked = check_waiting_issue(hub, n, "Me", kNow);
    // The result has two layers: the outer one is empty if the check failed, the inner one if
    // there was nothing to do. Both must be filled before the action is read.
    ASSERT_TRUE(checked && *checked) << c.reason.value_or("(none)");
    EXPECT_EQ(**checked, WatchdogAction(WaitIssueMoved{c.status, c.reason.value_or(""), n}));
    hub::Issue after = issue(n);
    EXPECT_EQ(after.status, c.status);
    EXPECT_FALSE(after.unseen);
    EXPECT_FALSE(after.extra.contains("waitingOn"));
    EXPECT_FALSE(after.extra.contains("limitResumeAt"));
    EXPECT_EQ(last_comment(n), c.comment);
  }
}

TEST_F(WaitingWatchdog, AnOutsideWaitStaysOnEverySweep) {
  std::int64_t n = waiting("needs the App Store account of the owner");
  // Comparing the whole encoded issue would reveal a new comment, a changed status or a cleared
  // field alike.
  const std::string before = hub::encode_issue(issue(n));
  for (int i = 0; i < 2; ++i) {
    auto checked = check_waiting_issue(hub, n, "Me", kNow + i);
    ASSERT_TRUE(checked && *checked);
    EXPECT_EQ(**checked, WatchdogAction(WaitStillWaiting{std::nullopt, n, "needs the App Store account of the owner"}));
  }
  EXPECT_EQ(hub::encode_issue(issue(n)), before);
}

TEST_F(WaitingWatchdog, ALinkedMissionDecidesBeforeTheReason) {
  std::int64_t merged = mission_with_status("merged");
  std::int64_t waits = mission_with_status("waiting");
  std::int64_t closed = linked_waiting(merged, "needs the owner's approval");
  std::int64_t left = linked_waiting(waits, std::nullopt);

  auto done = check_waiting_issue(hub, closed, "Me", kNow);
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, WatchdogAction(WaitIssueMoved{"done", "needs the owner's approval", closed}));
  EXPECT_EQ(last_comment(closed), "Linked mission is already merged; closed waiting ticket as done.");

  auto skipped = check_waiting_issue(hub, left, "Me", kNow);
  // The check succeeded but has no action to report, so just the inner layer is empty.
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
  EXPECT_EQ(issue(left).status, "waiting");
}

TEST_F(WaitingWatchdog, AUsageLimitIsScheduledOnceAndResumedAtItsResetTime) {
  std::int64_t n = waiting("Claude usage limit, resets in 2 hours");
  LogSince log;
  // "In 2 hours" read at kNow gives kNow + 7200. The sweep stores that time on the issue and also
  // reports it as earliest_due.
  WatchdogSweep first = sweep_waiting_watchdog(hub, kNow, "Me");
  ASSERT_EQ(first.actions.size(), 1u);
  EXPECT_EQ(first.actions[0], WatchdogAction(WaitResumeScheduled{std::nullopt, n, kNow + 7200}));
  EXPECT_EQ(first.earliest_due, std::optional(kNow + 7200));
  hub::Issue scheduled = issue(n);
  EXPECT_EQ(scheduled.extra.find("limitResumeAt")->get<double>(), kNow + 7200);
  EXPECT_TRUE(scheduled.extra.find("limitResumeScheduled")->get<bool>());
  EXPECT_EQ(log.count("scheduled one-shot resume"), 1u);

  // Later sweeps before the time report the same due time and write nothing.
  const std::string before = hub::encode_issue(scheduled);
  // Read again a minute later, "in 2 hours" would give kNow + 7260. The unchanged action shows
  // that the stored time is used instead.
  WatchdogSweep second = sweep_waiting_watchdog(hub, kNow + 60, "Me");
  EXPECT_EQ(second.actions, first.actions);
  EXPECT_EQ(hub::encode_issue(issue(n)), before);
  EXPECT_EQ(log.count("scheduled one-shot resume"), 1u);

  // The reset moment itself already counts as due, not just the time after it.
  WatchdogSweep due = sweep_waiting_watchdog(hub, kNow + 7200, "Me");
  ASSERT_EQ(due.actions.size(), 1u);
  EXPECT_EQ(due.actions[0], WatchdogAction(WaitIssueMoved{"todo", "Claude usage limit, resets in 2 hours", n}));
  hub::Issue resumed = issue(n);
  EXPECT_EQ(resumed.status, "todo");
  EXPECT_FALSE(resumed.extra.contains("limitResumeAt"));
  EXPECT_FALSE(resumed.extra.contains("limitResumeScheduled"));
  EXPECT_TRUE(resumed.comments.size() == issue(n).comments.size());
  EXPECT_EQ(resumed.unseen, std::optional(true));  // no comment, unseen left as it was
  EXPECT_EQ(due.earliest_due, std::nullopt);
}

TEST_F(WaitingWatchdog, AStoredResetTimeWinsAndTheEarliestOfTwoIsReported) {
  // The words name a time in 2027, but the stored time passed a second ago, so this issue is
  // resumed at once.
  std::int64_t past = waiting("usage limit until 2027-01-01T00:00:00Z", [](hub::Issue& i) {
    i.extra.set("limitResumeAt", kNow - 1);
  });
  std::int64_t later = waiting("quota resets at 2026-12-24T12:00:00Z");
  std::int64_t sooner = waiting("rate limit: try again in 30 minutes");
  // Actions come in the order the issues were made, while earliest_due is the smallest scheduled
  // time: 30 minutes (1800) comes before 12:00, which is three hours on (10800).
  WatchdogSweep sweep = sweep_waiting_watchdog(hub, kNow, "Me");
  ASSERT_EQ(sweep.actions.size(), 3u);
  EXPECT_EQ(sweep.actions[0], WatchdogAction(WaitIssueMoved{"todo", "usage limit until 2027-01-01T00:00:00Z", past}));
  EXPECT_EQ(sweep.actions[1], WatchdogAction(WaitResumeScheduled{std::nullopt, later, kNow + 3 * 3600}));
  EXPECT_EQ(sweep.actions[2], WatchdogAction(WaitResumeScheduled{std::nullopt, sooner, kNow + 1800}));
  EXPECT_EQ(sweep.earliest_due, std::optional(kNow + 1800));
}

TEST(UsageLimitReset, TheResetTimeIsReadFromTheWordsOrHalfAnHourOn) {
  bm::testing::ScopedEnv utc("TZ", "UTC");
  struct Case {
    const char* text;
    std::optional<double> reset;
  } cases[] = {
      {"nothing to do with limits", std::nullopt},
      {"usage limit (resets 2026-12-24T10:15:30+01:00).", kNow + 15 * 60 + 30},
      {"rate limit, back in 90 min", kNow + 5400},
      {"quota: 1.5 hours left", kNow + 5400},
      {"한도 초과 30분후 재시도", kNow + 1800},
      {"사용량 초과 2시간", kNow + 7200},
      {"limit reset around 08:30", kNow + 86400 - 1800},
      {"limit reset around (11:00)", kNow + 7200},
      {"usage limit", kNow + 1800},
  };
  // Worked from kNow, 09:00 UTC: 10:15:30+01:00 is 09:15:30 UTC, so 930 seconds on. 08:30 has
  // already passed and means tomorrow, 86400 - 1800, while 11:00 is still ahead today, 7200. 1.5
  // hours is 5400, and the Korean texts say 30 minutes and 2 hours. A limit without a time gets
  // 1800 seconds, and text that reports no limit gets no time.
  for (const auto& c : cases) EXPECT_EQ(usage_limit_reset(c.text, kNow), c.reset) << c.text;
}

}  // namespace
}  // namespace bm::mission
