// Finished missions scored against the six goals, with targets from a goals file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hub/hub_folders.h"
#include "project/work_scorecard.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {

// A fixed time in seconds instead of the clock, so that ages can be set to the exact second on
// either side of an edge.
constexpr std::uint64_t kScoreNow = 900000000;
// Seven days in seconds: 7 * 24 * 3600.
constexpr std::uint64_t kScoreWeek = 604800;

// Makes a sample from a status and the mission's other keys as JSON text. A status that gives no
// sample fails the test, and an empty sample is returned so that the caller can go on without
// reading a missing value.
WorkSample scored_sample(const char* status, const std::string& keys) {
  auto sample = mission_sample(status, Json::parse(keys));
  EXPECT_TRUE(sample) << status;
  return sample.value_or(WorkSample{});
}

// Finds a goal by its id. The result refers into the card, so the card has to outlive it. An
// unknown id fails the test and gives the first goal instead, which needs a card with at least one
// goal.
const GoalProgress& goal_named(const WorkScorecard& card, std::string_view id) {
  for (const auto& g : card.goals)
    if (g.id == id) return g;
  ADD_FAILURE() << id;
  return card.goals.front();
}

TEST(WorkScorecard, NoFinishedMissionsMeasureNothing) {
  auto card = build_work_scorecard({}, kScoreNow, std::nullopt);
  EXPECT_EQ(card.total_tasks, 0u);
  // With nothing finished the rate is absent, not 0, which would read as if every mission had
  // failed.
  EXPECT_FALSE(card.one_shot_completion_rate);
  ASSERT_EQ(card.goals.size(), 6u);
  const std::vector<std::pair<std::string, double>> defaults = {
      {"one_shot_completion_rate", 0.85}, {"request_to_merge_secs", 900}, {"memory_mb", 512},
      {"bug_recurrence_rate", 0.05},      {"token_cost_per_task_usd", 1.5}, {"first_task_success_rate", 0.9}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(card.goals[i].id, defaults[i].first);
    EXPECT_DOUBLE_EQ(card.goals[i].target, defaults[i].second);
    EXPECT_EQ(card.goals[i].status, "unmeasurable");
    // This asks whether the values are there at all. met is an optional too, so a goal that was
    // measured and missed would also fail here.
    EXPECT_FALSE(card.goals[i].current || card.goals[i].gap || card.goals[i].met);
    EXPECT_EQ(card.goals[i].target_source, "default");
  }
  EXPECT_EQ(to_json(card)["goals"][0].dump(),
            R"({"id":"one_shot_completion_rate","label":"One-shot autonomous completion","current":null,)"
            R"("target":0.85,"gap":null,"higherIsBetter":true,"met":null,"status":"unmeasurable",)"
            R"("targetSource":"default","evidenceSource":"measured"})");
}

TEST(WorkScorecard, StatusesPickTheOutcomeInAnyCase) {
  for (const char* done : {"Merged", "DONE", "published"})
    EXPECT_EQ(mission_sample(done, Json::object())->outcome, SampleOutcome::Completed) << done;
  EXPECT_EQ(mission_sample("failed", Json::object())->outcome, SampleOutcome::Failed);
  for (const char* stopped : {"aborted", "Cancelled", "dismissed"})
    EXPECT_EQ(mission_sample(stopped, Json::object())->outcome, SampleOutcome::Aborted) << stopped;
  // A mission that is still open gives no sample, and an empty status is treated the same way, so
  // such missions do not enter the totals.
  for (const char* open : {"running", "planning", "waiting", ""}) EXPECT_FALSE(mission_sample(open, Json::object()));
}

TEST(WorkScorecard, TheSevenDayEdgesOfReopeningAndObserving) {
  // Two weeks back, so these missions are past their observing week and only the time of reopening
  // decides between them.
  const std::uint64_t u = kScoreNow - 2 * kScoreWeek;
  std::vector<WorkSample> samples = {
      scored_sample("done", fmt::format(R"({{"updated":{},"reopenedAt":{}}})", u, u + kScoreWeek)),      // reopened
      scored_sample("done", fmt::format(R"({{"updated":{},"reopenedAt":{}}})", u, u + kScoreWeek + 1)),  // settled
      scored_sample("done", fmt::format(R"({{"updated":{}}})", kScoreNow - kScoreWeek + 1)),                    // observing
      scored_sample("done", fmt::format(R"({{"updated":{}}})", kScoreNow - kScoreWeek)),                        // settled
  };
  auto card = build_work_scorecard(samples, kScoreNow, std::nullopt);
  // Reopening exactly 604800 seconds after the update still counts; one second later it does not.
  EXPECT_EQ(card.reopened_within_7d_count, 1u);
  // The third mission is 604799 seconds old and still observed; the fourth, at exactly 604800, is
  // settled.
  EXPECT_EQ(card.observing_count, 1u);
  EXPECT_EQ(card.one_shot_successes, 3u);
  // Only the reopened mission is no success. The observed one counts for now, so the rate is 3 of
  // 4.
  EXPECT_DOUBLE_EQ(*card.one_shot_completion_rate, 0.75);
  EXPECT_EQ(goal_named(card, "one_shot_completion_rate").status, "measured");

  auto watching = build_work_scorecard({samples[2]}, kScoreNow, std::nullopt);
  // The goal says "observing" when its only sample is still in its first week; among settled
  // samples, as above, it stays "measured".
  EXPECT_EQ(goal_named(watching, "one_shot_completion_rate").status, "observing");
}

TEST(WorkScorecard, AttemptsEditsAndMeansShapeTheGoals) {
  std::vector<WorkSample> samples = {
      scored_sample("merged", R"({"created":100,"updated":400,"attempts":2,"isFirstTask":true,"memoryMb":300,)"
                          R"("tokenCostUsd":1,"bugRecurred":true})"),
      scored_sample("merged", R"({"created":100,"updated":200,"attempts":"2","isFirstTask":true,"memoryMb":500,)"
                          R"("bugRecurred":false})"),
      scored_sample("done", R"({"created":500,"updated":100,"userEdited":true,"tokenCostUsd":"3"})"),
      scored_sample("failed", R"({"isFirstTask":true,"bugRecurred":"yes"})"),
  };
  auto card = build_work_scorecard(samples, kScoreNow, std::nullopt);
  EXPECT_EQ(card.failed_or_aborted_count, 1u);
  // The first mission took 2 attempts, the third was edited by the user and the fourth failed,
  // which leaves the second.
  EXPECT_EQ(card.one_shot_successes, 1u);  // only the text "2" counts as one attempt
  const auto& merge = goal_named(card, "request_to_merge_secs");
  // The two merged missions took 400 - 100 = 300 and 200 - 100 = 100 seconds, a mean of 200.
  EXPECT_DOUBLE_EQ(*merge.current, 200);  // created after updated gives no duration
  // Where lower is better the gap is current minus target, 200 - 900, so a negative gap means the
  // goal is met.
  EXPECT_DOUBLE_EQ(*merge.gap, -700);
  EXPECT_TRUE(*merge.met);
  EXPECT_DOUBLE_EQ(*goal_named(card, "memory_mb").current, 400);
  // The cost given as the text "3" is left out; read as a number it would make the mean 2.
  EXPECT_DOUBLE_EQ(*goal_named(card, "token_cost_per_task_usd").current, 1);
  // One true and one false make a half. The text "yes" is no boolean and counts on neither side.
  EXPECT_DOUBLE_EQ(*goal_named(card, "bug_recurrence_rate").current, 0.5);
  EXPECT_FALSE(*goal_named(card, "bug_recurrence_rate").met);
  const auto& first = goal_named(card, "first_task_success_rate");
  // Three samples are first tasks: the one with 2 attempts, the one-shot success and the failed
  // one. Being merged is not enough, so only 1 of 3 counts.
  EXPECT_DOUBLE_EQ(*first.current, 1.0 / 3.0);
  // Where higher is better the gap is target minus current, so here a positive gap is what is
  // still lacking.
  EXPECT_NEAR(*first.gap, 0.9 - 1.0 / 3.0, 1e-12);
}

TEST(WorkScorecard, AGoalsFileSetsOnlyTheTargetsItNames) {
  bm::testing::TempDir project("goals");
  EXPECT_FALSE(read_project_goals(project.path()));
  bm::testing::write_file(project / ".brindlemor" / "goals.json", R"({"maxMemoryMb":300,"other":"ignored"})");
  auto goals = read_project_goals(project.path());
  ASSERT_TRUE(goals);
  auto card = build_work_scorecard({}, kScoreNow, goals);
  EXPECT_DOUBLE_EQ(goal_named(card, "memory_mb").target, 300);
  EXPECT_EQ(goal_named(card, "memory_mb").target_source, "project_config");
  EXPECT_EQ(goal_named(card, "request_to_merge_secs").target_source, "default");
  // One bad part refuses the whole file: a number given as text, a key given twice, text after the
  // object, or a top level that is no object. The target is then not taken from the part that
  // could be read.
  for (const char* bad : {R"({"maxMemoryMb":"300"})", R"({"maxMemoryMb":1,"maxMemoryMb":2})", R"({"maxMemoryMb":1} x)",
                          "[]"}) {
    bm::testing::write_file(project / ".brindlemor" / "goals.json", bad);
    EXPECT_FALSE(read_project_goals(project.path())) << bad;
  }
  bm::testing::write_file(project / ".brindlemor" / "goals.json", R"({"oneShotCompletionRate":null})");
  // A null target is valid and means not set, so the result is a config without targets, unlike
  // the refused files above, which give none at all.
  EXPECT_EQ(read_project_goals(project.path()), ProjectGoalConfig{});
}

TEST(WorkScorecard, SamplesComeFromTheHubsMissionFiles) {
  bm::testing::TempDir hub("hub");
  bm::testing::write_file(hub / "missions" / "1.json", R"({"id":1,"status":"merged","updated":10})");
  bm::testing::write_file(hub / "missions" / "2.json", R"({"id":2,"status":"running"})");
  bm::testing::write_file(hub / "missions" / "3.json", R"({"id":3,"status":"failed")");  // cut short
  bm::testing::write_file(hub / "missions" / "4.json", R"({"id":4,"status":"Cancelled"})");
  bm::testing::write_file(hub / "missions" / "notes.txt", R"({"status":"merged"})");
  auto samples = collect_mission_samples(hub.path());
  // Missions 1 and 4 are left: 2 is still running, 3 does not parse and is passed over without
  // spoiling the rest, and notes.txt is not a .json file although its content would fit.
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].outcome, SampleOutcome::Completed);
  EXPECT_EQ(samples[0].updated, 10u);
  EXPECT_EQ(samples[1].outcome, SampleOutcome::Aborted);
}

}  // namespace
}  // namespace bm::project
