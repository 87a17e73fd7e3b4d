/*
 * Checks the table that timer_jobs builds, by running single jobs directly or by putting one into
 * a TimerSchedule, and also the thread helper and the stale file sweep. A TimerContext supplies
 * the data folder, the way to hand work to the GUI loop and, where needed, the wall clock; the
 * test clock is separate and steers only deadlines and sleeps. Jobs act on real files in temporary
 * folders, so results are read from disk and from the log. Some work goes on in other threads
 * after the call returns, and those tests poll with a time limit.
 */
#include "timers/timer_thread.h"

#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "bot/hq/hq_order.h"
#include "bot/king_state.h"
#include "stale_files.h"
#include "support/env.h"
#include "support/app_log.h"
#include "test_clock.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "timers/heartbeat.h"
#include "calendar/calendar_events.h"
#include "calendar/google_tokens.h"
#include "support/google_stand_in.h"

namespace bm::app::timers {
namespace {

using std::chrono::seconds;

// Finds a job by its name in the table. The reference points into the vector, so it is good only
// while that vector lives and is not resized.
TimerJob& job_named(std::vector<TimerJob>& jobs, std::string_view name) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [&](const TimerJob& job) { return job.name == name; });
  EXPECT_NE(it, jobs.end()) << name;
  return *it;
}

TEST(TimerJobs, FollowThePassOrderOfTheTable) {
  TimerContext context{"/nonexistent", {}};
  TestClock clock;
  // Building the table runs no job, which is why a data folder that does not exist will do.
  auto jobs = timer_jobs(context, clock);
  std::vector<std::string> names;
  for (const auto& job : jobs) names.push_back(job.name);
  // The order is part of the behaviour: jobs due in the same pass run in this order, so the
  // heartbeat is stamped before any longer job can hold the thread up.
  EXPECT_EQ(names, (std::vector<std::string>{"heartbeat", "15 s tick", "hourly", "hq reigns", "orphans", "30 s tick", "usage limits", "google calendar", "memory guard"}));
  EXPECT_EQ(job_named(jobs, "usage limits").first_due, seconds(240));
  EXPECT_EQ(job_named(jobs, "usage limits").period, seconds(240));
  EXPECT_EQ(job_named(jobs, "usage limits").next_from, NextFrom::after_job);
  EXPECT_TRUE(job_named(jobs, "usage limits").measuring_off);
  EXPECT_EQ(job_named(jobs, "15 s tick").first_due, seconds(0));
  EXPECT_EQ(job_named(jobs, "15 s tick").period, seconds(15));
  EXPECT_EQ(job_named(jobs, "orphans").first_due, seconds(60));
  EXPECT_EQ(job_named(jobs, "30 s tick").first_due, seconds(30));
  EXPECT_EQ(job_named(jobs, "30 s tick").period, seconds(30));
  // Counting from the end of the job leaves a full 30 s of rest even after a slow tick.
  EXPECT_EQ(job_named(jobs, "30 s tick").next_from, NextFrom::after_job);
  EXPECT_EQ(job_named(jobs, "orphans").period, seconds(300));
  EXPECT_EQ(job_named(jobs, "memory guard").period, seconds(10));
  EXPECT_EQ(job_named(jobs, "memory guard").next_from, NextFrom::after_job);
  EXPECT_TRUE(job_named(jobs, "memory guard").measuring_off);
  EXPECT_FALSE(job_named(jobs, "30 s tick").measuring_off);
}

TEST(TimerJobs, TheHeartbeatStampsBothThreadsThroughTheGuiLoop) {
  bm::testing::TempDir data("bm-timers");
  // The heartbeat state belongs to the process, so it is cleared before and after to keep other
  // tests out of it.
  reset_heartbeat_state();
  std::vector<std::function<void()>> queued;
  // Plays the GUI loop: it accepts the work and keeps it without running it, so the test can tell
  // asking for a beat from stamping one.
  TimerContext context{data.path(), [&](std::function<void()> work) -> std::expected<void, std::string> {
                         queued.push_back(std::move(work));
                         return {};
                       }};
  TestClock clock;
  auto jobs = timer_jobs(context, clock);
  job_named(jobs, "heartbeat").run();
  EXPECT_TRUE(std::filesystem::exists(data.path() / "app-alive"));
  ASSERT_EQ(queued.size(), 1u) << "the main thread's beat is asked of the GUI loop, not stamped here";

  bm::testing::LogSince log;
  // A loop that refuses the work. The job must carry on and put the given reason into the log.
  TimerContext closed{data.path(), [](std::function<void()>) -> std::expected<void, std::string> {
                        return std::unexpected(std::string("the event loop is not running"));
                      }};
  auto closed_jobs = timer_jobs(closed, clock);
  job_named(closed_jobs, "heartbeat").run();
  EXPECT_TRUE(log.has("main thread beat not asked for: the event loop is not running"));
  reset_heartbeat_state();
}

TEST(TimerJobs, TheHourlyPassTrashesExpiredDocuments) {
  namespace fs = std::filesystem;
  bm::testing::TempDir data("bm-timers");
  fs::path docs = data.path() / "hub" / "shop" / "docs";
  for (const char* name : {"stale", "pinned", "recent"}) bm::testing::write_file(docs / (std::string(name) + ".md"), "x");
  auto month_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  // Both old files get the same age of 30 days, so the pin alone decides which of them stays.
  fs::last_write_time(docs / "stale.md", month_ago);
  fs::last_write_time(docs / "pinned.md", month_ago);
  // Pins are listed by document name without the .md ending.
  bm::testing::write_file(docs / ".tree.json", R"({"pinned":["pinned"]})");
  TimerContext context{data.path(), {}};
  TestClock clock;
  auto jobs = timer_jobs(context, clock);
  bm::testing::LogSince log;
  job_named(jobs, "hourly").run();
  EXPECT_FALSE(fs::exists(docs / "stale.md"));
  EXPECT_TRUE(fs::exists(docs / "pinned.md"));
  EXPECT_TRUE(fs::exists(docs / "recent.md"));
  EXPECT_TRUE(log.has("auto-deleted 1 expired document(s) in shop: stale")) << log.text();
  EXPECT_EQ(job_named(jobs, "hourly").first_due, seconds(0));
  EXPECT_EQ(job_named(jobs, "hourly").period, seconds(3'600));
}

TEST(TimerThreads, AThreadThatEndsClearsItsMark) {
  std::atomic<bool> mark{true};
  std::atomic<bool> ran{false};
  // The caller raises the mark before the start and the thread lowers it at its end. Waiting for
  // the mark therefore also guarantees that the work is done, and that the thread is through with
  // these local variables; the limit is 5 s.
  spawn_named_thread("tool-stall", [&] { ran = true; }, &mark);
  for (int i = 0; i < 500 && mark.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(mark.load());
}

TEST(StaleFiles, FilesAndLinksToFilesOlderThanADayGo) {
  namespace fs = std::filesystem;
  bm::testing::TempDir dir("bm-stale");
  auto folder = dir.path() / "drops";
  auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(folder / "old-folder");
  fs::create_directories(elsewhere);
  for (auto path : {folder / "old.png", folder / "fresh.png", folder / "exactly-a-day.png", folder / "future.png",
                    elsewhere / "target.png"})
    std::ofstream(path) << "x";
  auto now = fs::file_time_type::clock::now();
  // Whole seconds, so the exact day has no fraction even on a coarse clock.
  auto whole = std::chrono::time_point_cast<std::chrono::seconds>(now) + std::chrono::seconds(1);
  fs::last_write_time(folder / "old.png", now - std::chrono::hours(25));
  // Older than a day as well, but a folder: age alone does not make it go.
  fs::last_write_time(folder / "old-folder", now - std::chrono::hours(25));
  fs::last_write_time(folder / "future.png", now + std::chrono::hours(25));
  fs::last_write_time(elsewhere / "target.png", now - std::chrono::hours(30));
  // The link itself is brand new and only its target is 30 hours old. That it is swept shows that
  // the age is read through the link, while the removal hits the link and not the target.
  fs::create_symlink(elsewhere / "target.png", folder / "link.png");
  fs::create_directory_symlink(elsewhere, folder / "link-to-folder");
  // The added second puts "whole" ahead of "now", so this file is no more than a day old when it
  // is stamped and must not be swept.
  fs::last_write_time(folder / "exactly-a-day.png", whole - std::chrono::seconds(86'400));

  bm::testing::LogSince log;
  sweep_stale_files(folder);
  EXPECT_FALSE(fs::exists(folder / "old.png"));
  EXPECT_FALSE(fs::is_symlink(folder / "link.png"));
  EXPECT_TRUE(fs::exists(elsewhere / "target.png")) << "only the link goes";
  EXPECT_TRUE(fs::exists(folder / "fresh.png"));
  EXPECT_TRUE(fs::exists(folder / "future.png"));
  EXPECT_TRUE(fs::is_directory(folder / "old-folder"));
  EXPECT_TRUE(fs::is_symlink(folder / "link-to-folder"));
  // The two are old.png and link.png. The count also covers exactly-a-day.png, which has no check
  // of its own: sweeping it would make three.
  EXPECT_TRUE(log.has("swept 2 stale file(s) from " + folder.string()));

  bm::testing::LogSince quiet;
  // A folder that is not there is passed over without a log line.
  sweep_stale_files(dir.path() / "missing");
  EXPECT_FALSE(quiet.has("stale file(s)"));
}

}  // namespace
}  // namespace bm::app::timers

namespace bm::app::timers {
namespace {

// An order whose job died long ago is failed by the hourly pass; with the bot watch off
// it is left as it is.
TEST(TimerJobs, TheHourlyPassSettlesOrdersWhoseJobDied) {
  bm::testing::TempDir data("bm-timers");
  bm::testing::ScopedEnv engine_off{"BRINDLEMOR_HQ_ENGINE", "off"};
  // The reply compared below is text for the user, so the language has to be fixed.
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  bot::Order order;
  order.id = 3;
  order.at = 1000;
  order.text = "how is it going";
  order.kind = "thinking";
  bot::save_hq_order(data.path(), order);
  TimerContext context{data.path(), {}};
  TestClock clock;
  auto jobs = timer_jobs(context, clock);
  {
    // Limited to this block, so the same job runs again below without the variable. The switch is
    // thus read at each run and not when the table is built.
    bm::testing::ScopedEnv watch_off{"BRINDLEMOR_NO_BOT_WATCH", "1"};
    job_named(jobs, "hourly").run();
    EXPECT_EQ(bot::read_hq_orders(data.path()).front().attempts, 0u);
  }
  bm::testing::LogSince log;
  job_named(jobs, "hourly").run();
  EXPECT_TRUE(log.has("hq: order 3: stale thinking order marked failed after "));
  auto orders = bot::read_hq_orders(data.path());
  // Settling turns the order itself into a reply that tells the user what happened, instead of
  // removing it.
  EXPECT_EQ(orders.front().kind, "reply");
  EXPECT_EQ(orders.front().reply, "The app quit and cut the run off. Give the order again.");
}

// The timer's HQ pass, driven through the schedule with a test clock and a wall clock
// the test sets: a commander reigns once it is due, and the pass sleeps until the next.
TEST(TimerJobs, AnHqCommanderReignsWhenItsDailyReignIsDue) {
  namespace fs = std::filesystem;
  bm::testing::TempDir data("bm-timers");
  const fs::path state = data.path() / "hqs" / ".1.reign.json";
  double wall = 1'000;
  // The wall clock is captured by reference, so each later assignment to "wall" is what the job
  // sees next.
  TimerContext context{data.path(), {}, [&] { return wall; }};
  TestClock clock;
  auto jobs = timer_jobs(context, clock);
  // The schedule holds only this job, so every recorded sleep is the wait this job asked for.
  TimerSchedule schedule({job_named(jobs, "hq reigns")}, clock.now(), {});

  schedule.pass_and_sleep(clock);
  EXPECT_FALSE(fs::exists(state));
  // The 1,000 is where the test clock starts, not the wall time, which only happens to be equal
  // here.
  EXPECT_EQ(clock.slept_until.back() - Instant{}, seconds(1'000 + 3'600)) << "no HQ can reign: an hour";

  bm::testing::write_file(data.path() / "hqs" / "1.json",
                          R"({"id":"1","name":"Shop HQ","projects":["shop-0a0b0c0d"],"commander":"boss","created":1})");
  // The two files point at each other: the HQ names the bot as its commander and the bot names the
  // HQ it belongs to.
  bm::testing::write_file(data.path() / "bots" / "boss.json",
                          R"({"name":"boss","role":"r","engine":"claude","created":1,"hq":"1"})");
  {
    bm::testing::ScopedEnv watch_off{"BRINDLEMOR_NO_BOT_WATCH", "1"};
    // Each sleep moves the test clock to the job's deadline, so the job is due again in the next
    // pass whatever the wall clock says.
    schedule.pass_and_sleep(clock);
    EXPECT_FALSE(fs::exists(state)) << "no reign while the bot watch is off";
  }
  wall = 2'000;
  bm::testing::LogSince log;
  schedule.pass_and_sleep(clock);
  EXPECT_EQ(bot::read_king_state(state).reigned, 2'000.0) << "never reigned: due at once";
  EXPECT_TRUE(log.has("boss reigned over 1 project(s)")) << log.text();
  const Instant first = clock.slept_until.back();
  // The clock stood at the previous entry when this pass ran, so the difference is the length of
  // the sleep. The next reign is 86,400 s away, but a single sleep is cut to an hour.
  EXPECT_EQ(first - clock.slept_until[clock.slept_until.size() - 2], seconds(3'600)) << "the next is a day away";

  // An hour before the next reign: nothing happens, and the pass sleeps that hour.
  wall = 2'000 + 86'400 - 3'599.5;
  // 3,599.5 s are left and the sleep is 3,600 s, so a part of a second is rounded up and the job
  // does not wake too early.
  schedule.pass_and_sleep(clock);
  EXPECT_EQ(bot::read_king_state(state).reigned, 2'000.0);
  EXPECT_EQ(clock.slept_until.back() - first, seconds(3'600));
  wall = 2'000 + 86'400 - 0.25;
  // With 0.25 s left the sleep is a whole second.
  schedule.pass_and_sleep(clock);
  EXPECT_EQ(clock.slept_until.back() - clock.slept_until[clock.slept_until.size() - 2], seconds(1))
      << "at least a second";
  wall = 2'000 + 86'400;
  // Exactly 86,400 s after the last reign already counts as due, and the new time is stored as the
  // base for the next.
  schedule.pass_and_sleep(clock);
  EXPECT_EQ(bot::read_king_state(state).reigned, 2'000.0 + 86'400);
}

TEST(TimerJobs, TheGoogleCalendarSyncRunsOnlyWhileConnected) {
  bm::testing::GoogleStandIn google;
  // Makes the TLS client accept the certificate of the local server that plays Google; the next
  // variable sends the calendar requests there.
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", google.ca_file().c_str()};
  bm::testing::ScopedEnv api{"BRINDLEMOR_GOOGLE_CALENDAR_API_BASE", google.api_base().c_str()};
  bm::testing::TempDir data("bm-timers");
  google.put_event("primary", {{"id", "g1"}, {"summary", "From Google"}, {"start", {{"date", "2026-03-10"}}}});
  TimerContext context{data.path(), {}};
  TestClock clock;
  auto jobs = timer_jobs(context, clock);
  TimerJob& sync = job_named(jobs, "google calendar");
  EXPECT_EQ(sync.first_due, seconds(2));
  EXPECT_EQ(sync.period, seconds(300));
  EXPECT_TRUE(sync.measuring_off);

  sync.run();
  // The sync may go on after run() returns, so the test gives a stray request 300 ms to show up
  // before it says there was none.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(google.requests().empty()) << "not connected: nothing is asked of Google";

  bm::calendar::GoogleTokens tokens;
  tokens.access_token = google.access_token();
  tokens.refresh_token = "r";
  // An hour ahead of the real clock, so the access token counts as still valid.
  tokens.expires_at = std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
  ASSERT_TRUE(bm::calendar::save_google_tokens(data.path(), tokens));
  sync.run();
  // Waits up to 10 s for the event to reach the stored calendar. The loop also ends when time runs
  // out, so the size is asserted before the first event is read.
  for (int i = 0; i < 400 && bm::calendar::read_calendar(data.path()).events.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  auto events = bm::calendar::read_calendar(data.path()).events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "From Google");

  bm::testing::LogSince log;
  // Only the next request is answered with 500, the status that the log line must repeat.
  google.fail_next(1, 500);
  sync.run();
  for (int i = 0; i < 400 && !log.has("periodic sync failed"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(log.has("periodic sync failed: Google Calendar sync failed (500).")) << log.text();
}

}  // namespace
}  // namespace bm::app::timers
