/*
 * Calls thirty_second_tick by hand with a temporary data folder, a clock the test owns and a run
 * counter that each call raises by one. The counter decides the extra work: the idle line comes on
 * the first run of every ten, the cleanups on the tenth, so a test picks its case by the counter's
 * start value and the number of calls. Results are read mostly from log lines captured since a
 * chosen point. The window check, the grading table and the line watch mark are shared by the
 * whole process, so tests that change them put them back.
 */
#include "timers/thirty_second_tick.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/session_record.h"
#include "bot/web_watch.h"
#include "hub/hub_folders.h"
#include "merge/merge_line_state.h"
#include "missions/grading_rounds.h"
#include "support/app_log.h"
#include "support/local_http_server.h"
#include "test_clock.h"
#include "support/temp_dir.h"

namespace bm::app::timers {
namespace {

using std::chrono::seconds;

constexpr std::string_view kIdleLine = "memory: window not in use: freed pages and web caches given back on the 30 s tick";

TEST(ThirtySecondTick, TellsOfTheIdleWindowOnTheFirstOfEveryTenRuns) {
  bm::testing::TempDir data{"bm-data"};
  TimerContext context{data.path(), {}};
  TestClock clock;
  std::uint64_t runs = 0;
  bm::testing::LogSince log;
  // Eleven calls meet the counter at 0 to 10; the line is due at 0 and at 10, hence two lines.
  for (int i = 0; i < 11; ++i) thirty_second_tick(context, clock, runs);
  EXPECT_EQ(runs, 11u);
  EXPECT_EQ(log.count(kIdleLine), 2u);

  set_window_in_use_check([] { return true; });
  bm::testing::LogSince focused;
  // These ten calls meet the counter at 11 to 20, so they include 20, where the line would be due.
  // A count of zero therefore comes from the window check and not from the run number.
  for (int i = 0; i < 10; ++i) thirty_second_tick(context, clock, runs);
  set_window_in_use_check({});
  EXPECT_EQ(focused.count(kIdleLine), 0u);
}

TEST(ThirtySecondTick, TheTenthRunEvictsGoneProjectsFromTheGradingRounds) {
  bm::testing::TempDir data{"bm-data"};
  TimerContext context{data.path(), {}};
  TestClock clock;
  missions::reset_grading_table_for_testing();
  // The round leaves an entry for a project that has no folder, which is what the cleanup looks
  // for. It may still run after this call returns, so the loop below waits up to 10 s (2000 times
  // 5 ms) for it to end.
  missions::run_grading_round("gone-project");  // no body set: the round ends at once
  for (int i = 0; i < 2000 && missions::grading_round_running_for_testing("gone-project"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::uint64_t runs = 0;
  bm::testing::LogSince log;
  for (int i = 0; i < 9; ++i) thirty_second_tick(context, clock, runs);
  EXPECT_FALSE(log.has("deleted project(s)"));
  thirty_second_tick(context, clock, runs);
  EXPECT_TRUE(log.has("memory: evicted 1 deleted project(s) from mission grading rounds")) << log.text();
  missions::reset_grading_table_for_testing();
}

TEST(ThirtySecondTick, ASecondLineWatchIsNotStartedWhileTheFirstRuns) {
  bm::testing::TempDir data{"bm-data"};
  TimerContext context{data.path(), {}};
  TestClock clock;
  std::uint64_t runs = 0;
  line_watch_mark = true;  // the last tick's watch still runs
  bm::testing::LogSince log;
  thirty_second_tick(context, clock, runs);
  EXPECT_TRUE(log.has("mission: merge line watch still runs from the last tick: not started again")) << log.text();
  EXPECT_TRUE(line_watch_mark.load()) << "the running watch clears it, not the tick";
  // With the mark down, the next tick starts a real watch on its own thread. The wait at the end
  // lets it finish before the data folder goes.
  line_watch_mark = false;
  bm::testing::LogSince next;
  thirty_second_tick(context, clock, runs);
  EXPECT_FALSE(next.has("merge line watch still runs"));
  for (int i = 0; i < 2000 && line_watch_mark.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(line_watch_mark.load()) << "the watch ended and cleared its mark";
}

TEST(ThirtySecondTick, EveryRunRemovesDeadSessionFolders) {
  bm::testing::TempDir data{"bm-data"};
  TimerContext context{data.path(), {}};
  TestClock clock;
  std::uint64_t runs = 0;
  auto dead = data.path() / "sessions" / "s-dead";
  std::filesystem::create_directories(dead);
  ASSERT_TRUE(agent::write_session_meta(dead, Json{{"started", 1.0}}));
  // The counter is 0 here, so the removal cannot depend on the tenth run.
  thirty_second_tick(context, clock, runs);
  EXPECT_FALSE(std::filesystem::exists(dead));
}

TEST(ThirtySecondTick, TheIdleCleanupTrimsTheAutopilotsMaps) {
  bm::testing::TempDir data{"bm-data"};
  bm::testing::TempDir project{"bm-gone-project"};
  TimerContext context{data.path(), {}};
  TestClock clock;
  (void)merge::project_merge_gate(project.path() / "gone");  // its folder never existed
  // Starting at 9 makes the single call below the tenth run.
  std::uint64_t runs = 9;
  bm::testing::LogSince log;
  thirty_second_tick(context, clock, runs);
  EXPECT_TRUE(log.has("memory: trimmed 1 stale autopilot map entries during idle cleanup")) << log.text();
}

TEST(ThirtySecondTick, TheIdleCleanupForgetsTheWebAnswersOfDeletedProjects) {
  bm::testing::TempDir data{"bm-data"};
  bm::testing::LocalHttpServer server(
      [](const bm::testing::HttpSeen&) { return bm::testing::http_answer(200, "<p>news</p>", "text/html"); });
  // Only "kept" gets a hub folder; "gone" is just a path, so it counts as deleted although its
  // answer was fetched and remembered too.
  std::filesystem::create_directories(hub::hub_root(data.path()) / "kept");
  const std::string kept = (hub::hub_root(data.path()) / "kept").string();
  const std::string gone = (hub::hub_root(data.path()) / "gone").string();
  ASSERT_TRUE(bot::fetch_web_outcome(kept, server.base_url() + "/page", std::nullopt).ok);
  ASSERT_TRUE(bot::fetch_web_outcome(gone, server.base_url() + "/page", std::nullopt).ok);
  TimerContext context{data.path(), {}};
  TestClock clock;
  std::uint64_t runs = 0;
  bm::testing::LogSince log;
  for (int i = 0; i < 9; ++i) thirty_second_tick(context, clock, runs);
  EXPECT_FALSE(log.has("bot wake: pruned")) << "only the tenth run cleans up";
  thirty_second_tick(context, clock, runs);
  EXPECT_TRUE(log.has("bot: bot wake: pruned 0 file-clock, 0 watcher-cache, 0 capacity-hold, 0 collector, 1 web, 0 "
                      "github, and 0 trigger entry(s) for deleted projects"))
      << log.text();
  // The argument lists the projects to keep. Naming only "gone" drops the answer of "kept", so a
  // result of 1 shows that the tick had left it alone.
  EXPECT_EQ(bot::prune_web_memory({gone}), 1u) << "the live project's answer is still remembered";
}

}  // namespace
}  // namespace bm::app::timers
