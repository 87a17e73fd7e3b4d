// The autonomy panel's snapshot and its two changing commands over a real data folder
// with projects that are real git repositories.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>

#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "project/autonomy_panel.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/autonomy_guard.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;

// Builds one change record as JSON text; doubled braces are literal ones in a fmt format string.
// The number at is used twice, as the timestamp and as the wait in beforeState: guard_change("c3",
// 3) gives timestamp 3, summary "Change c3" and wait 3. No rolledBackAt is written, even when
// rolled_back is true.
std::string guard_change(std::string_view id, int at, bool rolled_back = false) {
  return fmt::format(R"({{"changeId":"{}","timestamp":{},"subsystem":"merge","action":"tune","summary":"Change {}",)"
                     R"("beforeState":{{"wait":{}}},"afterState":{{"wait":0}},"isolated":false,"rolledBack":{}}})",
                     id, at, id, at, rolled_back ? "true" : "false");
}

// Keeps the given order, which tests treat as oldest first. The comma is put before each record
// but the first, so an empty list gives valid JSON with "changes":[].
void write_guard_file(const fs::path& data, const std::vector<std::string>& changes, bool paused = false) {
  std::string list;
  for (const auto& c : changes) list += (list.empty() ? "" : ",") + c;
  bm::testing::write_file(system::guard_state_path(data), fmt::format(R"({{"paused":{},"changes":[{}]}})", paused, list));
}

// Useful because Json keeps its members in insertion order. With a type that sorts its keys,
// "paused" could not come before "executionMode" as the tests expect.
std::vector<std::string> json_keys_in_order(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

class AutonomyPanel : public ::testing::Test {
 protected:
  // A project: a git repository with its hub folder in the data folder.
  fs::path hub_for(const git::testing::Repo& repo) {
    fs::path hub = hub::hub_folder_name(repo.path(), data.path());
    // An EXPECT, since GoogleTest's ASSERT macros return without a value and so cannot be used in
    // a function that returns a path.
    EXPECT_TRUE(hub::create_hub_folder(hub, repo.path()));
    return hub;
  }
  bm::testing::TempDir data{"autonomy-data"};
};

TEST_F(AutonomyPanel, AnEmptyDataFolderGivesTheDefaultSnapshot) {
  Json snapshot = build_autonomy_snapshot(data.path());
  EXPECT_EQ(json_keys_in_order(snapshot),
            (std::vector<std::string>{"paused", "executionMode", "evidenceSource", "budgetUsedUsd", "budgetCapUsd",
                                      "scorecard", "topGoalGaps", "frictionClusterCount", "failureLessonsCount",
                                      "regressionTestsCount", "dailyProposals", "recentDeployVerdicts",
                                      "recentChanges"}));
  EXPECT_EQ(snapshot["paused"], false);
  EXPECT_EQ(snapshot["executionMode"], "live");
  EXPECT_EQ(snapshot["budgetUsedUsd"], 0.0);
  EXPECT_EQ(snapshot["budgetCapUsd"], 10.0);
  EXPECT_EQ(json_keys_in_order(snapshot["scorecard"]),
            (std::vector<std::string>{"totalTasks", "measurableTasks", "oneShotSuccesses", "oneShotCompletionRate",
                                      "failedOrAbortedCount", "reopenedWithin7dCount", "observingCount",
                                      "unmeasurableCount", "evidenceSource", "goals"}));
  // With no measurable task there is nothing to divide by, so the rate is null and cannot be
  // mistaken for a real rate of 0.
  EXPECT_TRUE(snapshot["scorecard"]["oneShotCompletionRate"].is_null());
  // Nothing is measured, so the first four goals are the gaps.
  ASSERT_EQ(snapshot["topGoalGaps"].size(), 4u);
  EXPECT_EQ(snapshot["topGoalGaps"][3]["id"], "bug_recurrence_rate");
  EXPECT_EQ(snapshot["recentDeployVerdicts"], Json::array());
  EXPECT_EQ(snapshot["recentChanges"], Json::array());
  char today[16];
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  // The day is taken in UTC through gmtime_r, so the local time zone does not shift the expected
  // dateKey.
  std::strftime(today, sizeof today, "%Y-%m-%d", &parts);
  ASSERT_EQ(snapshot["dailyProposals"].size(), 2u);
  EXPECT_EQ(snapshot["dailyProposals"][0]["id"], "lab-mail-crm-calendar-followup");
  EXPECT_EQ(snapshot["dailyProposals"][1]["dateKey"], today);
  // Building a snapshot is a pure read here: it must not make the folder it looks in.
  EXPECT_FALSE(fs::exists(data / "autonomy"));
}

TEST_F(AutonomyPanel, TheSecondProjectsGoalsScoreEveryProjectsMissions) {
  git::testing::Repo first("alpha");
  git::testing::Repo second("beta");
  fs::path hub_a = hub_for(first);
  fs::path hub_b = hub_for(second);
  bm::testing::write_file(second / ".brindlemor" / "goals.json", R"({"maxMemoryMb":300})");
  bm::testing::write_file(hub_a / "missions" / "1.json", R"({"id":1,"status":"merged","memoryMb":200})");
  bm::testing::write_file(hub_b / "missions" / "1.json", R"({"id":1,"status":"failed","memoryMb":500})");
  // A running mission must not count. The two finished ones give a total of 2 and a mean of (200 +
  // 500) / 2 = 350 MB, above beta's target of 300, so the goal is not met. With this one included
  // the mean would be about 3233.
  bm::testing::write_file(hub_b / "missions" / "2.json", R"({"id":2,"status":"running","memoryMb":9000})");
  // The two spots share screen and element and differ in kind, which is enough to keep them apart
  // as 2 clusters.
  bm::testing::write_file(data / "logs" / "friction.json",
             R"({"spots":[{"kind":"rage","screen":"board","element":"add","count":3,"first":1,"last":2},)"
             R"({"kind":"dead","screen":"board","element":"add","count":5,"first":1,"last":2}]})");
  bm::testing::write_file(data / "autonomy" / "failure_memory.json",
             R"({"lessons":[{"id":"l1","ticketKey":"BM-1","tags":[],"affectedPaths":[],"symptomSignature":"s",)"
             R"("verifiedRootCause":"r","failedApproaches":[],"resolution":"x"}],)"
             R"("regressionTests":[{"lessonId":"l1","checkCommand":"true"},{"lessonId":"l1","checkCommand":"false"}]})");

  Json snapshot = build_autonomy_snapshot(data.path());
  const Json& card = snapshot["scorecard"];
  EXPECT_EQ(card["totalTasks"], 2);
  EXPECT_EQ(card["failedOrAbortedCount"], 1);
  const Json& memory = card["goals"][2];
  EXPECT_EQ(memory["id"], "memory_mb");
  EXPECT_EQ(memory["target"], 300.0);
  EXPECT_EQ(memory["targetSource"], "project_config");
  EXPECT_EQ(memory["current"], 350.0);
  EXPECT_EQ(memory["met"], false);
  EXPECT_EQ(snapshot["frictionClusterCount"], 2);
  EXPECT_EQ(snapshot["failureLessonsCount"], 1);
  EXPECT_EQ(snapshot["regressionTestsCount"], 2);
}

TEST_F(AutonomyPanel, PausingStoresTheTrimmedReasonAndResumingClearsIt) {
  bm::testing::LogSince log;
  auto paused = set_autonomy_paused(data.path(), true, std::nullopt);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ((*paused)["paused"], true);
  EXPECT_EQ((*paused)["pauseReason"], "Paused by user from desktop app");
  EXPECT_TRUE(log.has("autonomy: paused: Paused by user from desktop app"));

  auto again = set_autonomy_paused(data.path(), true, std::string("  lunch break \n"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["pauseReason"], "lunch break");
  // The log gets the reason before trimming, with the newline turned into a space. That gives
  // three spaces after the colon, one from the message and two from the reason, and two at the
  // end, while the stored reason is trimmed.
  EXPECT_TRUE(log.has("autonomy: paused:   lunch break  ")) << log.text();
  EXPECT_EQ(bm::testing::read_text(system::guard_state_path(data.path())),
            "{\n  \"paused\": true,\n  \"pauseReason\": \"lunch break\",\n  \"changes\": []\n}");

  auto resumed = set_autonomy_paused(data.path(), false, std::string("ignored"));
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["paused"], false);
  EXPECT_FALSE(resumed->contains("pauseReason"));
  auto twice = set_autonomy_paused(data.path(), false, std::nullopt);
  ASSERT_TRUE(twice);
  // The second resume changed nothing but is logged all the same.
  EXPECT_EQ(log.count("autonomy: resumed"), 2u);
  EXPECT_EQ(bm::testing::read_text(system::guard_state_path(data.path())), "{\n  \"paused\": false,\n  \"changes\": []\n}");
}

TEST_F(AutonomyPanel, RecentChangesAreTheLastEightNewestFirst) {
  std::vector<std::string> changes;
  // Records are written oldest first, c1 to c10. The snapshot drops c1 and c2 and turns the rest
  // round, so index 0 is c10 and index 7 is c3.
  for (int i = 1; i <= 10; ++i) changes.push_back(guard_change(fmt::format("c{}", i), i));
  write_guard_file(data.path(), changes);
  Json snapshot = build_autonomy_snapshot(data.path());
  ASSERT_EQ(snapshot["recentChanges"].size(), 8u);
  EXPECT_EQ(snapshot["recentChanges"][0]["changeId"], "c10");
  EXPECT_EQ(snapshot["recentChanges"][7]["changeId"], "c3");
  EXPECT_FALSE(snapshot["recentChanges"][0].contains("rolledBackAt"));
}

TEST_F(AutonomyPanel, RollingBackMarksTheFirstRecordOfItsIdAndRestoresNothing) {
  git::testing::Repo repo("gamma");
  hub_for(repo);
  repo.write("tuned.txt", "after\n");
  std::string head = repo.commit_all("tuned");
  // Two records share an id, and the first is already rolled back. The search stops at that first
  // one, so the call is refused although the second is still open. Ids are also matched by exact
  // case, as the try with "Other" shows.
  write_guard_file(data.path(), {guard_change("same", 1, true), guard_change("same", 2), guard_change("other", 3)});
  const std::string before = bm::testing::read_text(system::guard_state_path(data.path()));

  auto refused = rollback_autonomy_change(data.path(), "same");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "change record 'same' already rolled back");
  auto unknown = rollback_autonomy_change(data.path(), "Other");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "change record 'Other' not found");
  EXPECT_EQ(bm::testing::read_text(system::guard_state_path(data.path())), before);

  bm::testing::LogSince log;
  // The clock is read before the call and again in the check below, so the stored time is held
  // between two bounds and needs no exact match.
  std::uint64_t start = seconds_since_2001();
  auto rolled = rollback_autonomy_change(data.path(), "other");
  ASSERT_TRUE(rolled) << rolled.error();
  const Json& newest = (*rolled)["recentChanges"][0];
  EXPECT_EQ(newest["changeId"], "other");
  EXPECT_EQ(newest["rolledBack"], true);
  EXPECT_GE(newest["rolledBackAt"].get<std::uint64_t>(), start);
  EXPECT_LE(newest["rolledBackAt"].get<std::uint64_t>(), seconds_since_2001());
  EXPECT_EQ(json_keys_in_order(newest).back(), "rolledBackAt");
  EXPECT_TRUE(log.has("autonomy: rolled back change other"));
  auto state = system::read_guard_state(data.path());
  ASSERT_TRUE(state);
  // The state on disk keeps its oldest-first order, so index 1 is the second "same", still
  // untouched, and index 2 is "other".
  EXPECT_FALSE(state->changes[1].rolled_back);
  EXPECT_TRUE(state->changes[2].rolled_back);
  // The before state is only kept: the project's repository is as it was.
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(bm::testing::read_text(repo / "tuned.txt"), "after\n");

  auto second = rollback_autonomy_change(data.path(), "other");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "change record 'other' already rolled back");
}

TEST_F(AutonomyPanel, ADamagedGuardFileIsNamedAndNeverOverwritten) {
  // This is valid JSON, but its record lacks the other fields. The file is then rejected as a
  // whole: the snapshot reports paused as false although the text says true.
  const std::string damaged = R"({"paused":true,"changes":[{"changeId":"c"}]})";
  bm::testing::write_file(system::guard_state_path(data.path()), damaged);
  Json snapshot = build_autonomy_snapshot(data.path());
  EXPECT_EQ(snapshot["paused"], false);
  auto paused = set_autonomy_paused(data.path(), true, std::nullopt);
  ASSERT_FALSE(paused);
  EXPECT_NE(paused.error().find(system::guard_state_path(data.path()).string()), std::string::npos) << paused.error();
  auto rolled = rollback_autonomy_change(data.path(), "c");
  ASSERT_FALSE(rolled);
  // Both commands stop at the same failed read, before the id is looked up, so their messages are
  // equal.
  EXPECT_EQ(rolled.error(), paused.error());
  EXPECT_EQ(bm::testing::read_text(system::guard_state_path(data.path())), damaged);
  EXPECT_NE(bm::testing::app_log_text().find(system::guard_state_path(data.path()).string()), std::string::npos);
}

}  // namespace
}  // namespace bm::project
