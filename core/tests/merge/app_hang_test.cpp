/*
 * Checks how a hung desktop app is noticed and how another process then grades and merges its
 * finished missions. A heartbeat file and two lock files are judged into an AppState, the watch
 * turns a series of such states into at most one takeover process, and the takeover grades what is
 * due and leaves a quiet marker so that the same hang does not start another. Much of this state
 * lives in files under a data folder, so the tests write those files by hand and hold locks
 * through LockHolder. The later tests run real gradings on a repository with a develop branch.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "agent/session_record.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "lock_holder.h"
#include "merge/app_hang_takeover.h"
#include "merge/app_hang_watch.h"
#include "merge/grading_lock.h"
#include "merge/project_grading.h"
#include "mission_worktree_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"
#include "system/instance_lock.h"
#include "system/log.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Kind = AppState::Kind;

// Keys may come in any order, a leading plus and spaces around the number are accepted, and a
// malformed line is passed over: "pid x", "pid 9", "pid 10" reads as 9. All three keys are needed.
// A number too large for its field counts as malformed, so pid 4294967296 (one past 32 bits) and
// main 18446744073709551616 (one past 64 bits) leave nothing to read.
TEST(AppAlive, ReadsTheFirstWellFormedLineOfEachKey) {
  struct Case {
    const char* text;
    std::optional<AppAlive> read;
  } cases[] = {
      {"pid 42\nmain 100\ngrade 90\n", AppAlive{42, 100, 90}},
      {"grade +7\nmain  5 \npid 3", AppAlive{3, 5, 7}},
      {"pid x\npid 9\nmain 1\ngrade 2\npid 10\n", AppAlive{9, 1, 2}},
      {"pidd 4\npid 4\nmain 1\ngrade 1\n", AppAlive{4, 1, 1}},
      {"pid 4\nmain 1\n", std::nullopt},
      {"pid 4294967296\nmain 1\ngrade 1\n", std::nullopt},
      {"pid -4\nmain 1\ngrade 1\n", std::nullopt},
      {"pid 4\nmain 18446744073709551616\ngrade 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_app_alive(c.text), c.read) << c.text;
  bm::testing::TempDir data;
  EXPECT_EQ(read_app_alive(data.path()), std::nullopt) << "no file: nothing read";
}

// The silence is counted from the older of the two beats: with main at now and grade at now - 181
// it is 181, which is past the limit, while 180 is not. Without a running app the answer is NoApp,
// whatever the heartbeat says.
TEST(AppState, HungOnlyWhenALiveOtherProgramRunsAndItsOlderBeatIsPast180Seconds) {
  const std::uint64_t now = 1'000'000;
  const auto parent = static_cast<std::uint32_t>(::getppid());  // a process that surely exists
  const auto self = ::getpid();
  // A child that has ended and been waited for gives a pid that existed but no longer names a
  // process.
  pid_t gone = ::fork();
  // _exit leaves the child at once, without running the test program's exit handlers or flushing
  // its copied output buffers.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  struct Case {
    const char* what;
    std::optional<AppAlive> alive;
    bool running;
    // An empty state is what an app that counts as answering gets, including the cases where a
    // hang cannot be established.
    AppState state;
  } cases[] = {
      {"fresh beats", AppAlive{parent, now - 10, now - 180}, true, {}},
      {"older beat exactly 180 s", AppAlive{parent, now - 180, now}, true, {}},
      {"older beat 181 s", AppAlive{parent, now, now - 181}, true, {Kind::Hung, parent, 181}},
      {"beats from the future", AppAlive{parent, now + 50, now + 60}, true, {}},
      {"this very process", AppAlive{static_cast<std::uint32_t>(self), 1, 1}, true, {}},
      {"this very process, no lock", AppAlive{static_cast<std::uint32_t>(self), 1, 1}, false, {Kind::NoApp, 0, 0}},
      {"a process that ended", AppAlive{static_cast<std::uint32_t>(gone), 1, 1}, true, {}},
      {"pid 0", AppAlive{0, 1, 1}, true, {}},
      {"old beats but no lock", AppAlive{parent, 1, 1}, false, {Kind::NoApp, 0, 0}},
      {"no heartbeat, lock held", std::nullopt, true, {}},
      {"nothing at all", std::nullopt, false, {Kind::NoApp, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_app_state(c.alive, c.running, now, self), c.state) << c.what;
}

// Either lock is enough to count as running, but the file alone is not: it must be held. The
// holders live in their own blocks so that each lock is released before the next check.
TEST(AppState, TheDesktopRunsWhileAnotherProcessHoldsItsLockOrTheWindowLock) {
  bm::testing::TempDir data;
  EXPECT_FALSE(desktop_running(data.path()));
  EXPECT_EQ(probe_app_state(data.path()).kind, Kind::NoApp);
  bm::testing::write_file(data / "desktop.lock", "");
  EXPECT_FALSE(desktop_running(data.path())) << "a lock file nobody holds";
  {
    LockHolder desktop(data / "desktop.lock");
    ASSERT_TRUE(desktop.held());
    EXPECT_TRUE(desktop_running(data.path()));
    EXPECT_TRUE(probe_app_state(data.path()).answers()) << "running without a heartbeat cannot be judged hung";
  }
  {
    LockHolder window(data / "instance.lock");
    ASSERT_TRUE(window.held());
    EXPECT_TRUE(desktop_running(data.path()));
    // The heartbeat needs the pid of a live process other than this one, so it borrows the lock
    // holder's. Beats at second 5 of the Unix clock make the silence far longer than 180 seconds.
    bm::testing::write_file(data / "app-alive", fmt::format("pid {}\nmain 5\ngrade 5\n", window.pid()));
    auto state = probe_app_state(data.path());
    EXPECT_EQ(state.kind, Kind::Hung);
    EXPECT_EQ(state.pid, static_cast<std::uint32_t>(window.pid()));
    EXPECT_GT(state.silent, 180u);
  }
  EXPECT_FALSE(desktop_running(data.path()));
}

// Asking must not create the lock file, and a file left by an ended takeover must not hold back
// the next one, so only a held lock counts.
TEST(AppState, ATakeoverRunsOnlyWhileItsLockIsHeld) {
  bm::testing::TempDir data;
  EXPECT_FALSE(takeover_running(data.path()));
  EXPECT_FALSE(fs::exists(data / "app-hang-takeover.lock")) << "the test creates nothing";
  bm::testing::write_file(data / "app-hang-takeover.lock", "");
  EXPECT_FALSE(takeover_running(data.path())) << "a leftover file does not block";
  LockHolder takeover(data / "app-hang-takeover.lock");
  ASSERT_TRUE(takeover.held());
  EXPECT_TRUE(takeover_running(data.path()));
}

// The marker counts from the moment it names until ten minutes later: active at 540 seconds, over
// at 600, and not active for a time before it was written. Its pid must equal the state's, and pid
// 0 stands for the state with no app.
TEST(AppState, TheQuietMarkerSilencesTheSameHangForTenMinutes) {
  bm::testing::TempDir data;
  const std::uint64_t at = 2'000'000;
  const AppState hung4242{Kind::Hung, 4242, 300}, hung4343{Kind::Hung, 4343, 300}, none{Kind::NoApp, 0, 0};
  EXPECT_FALSE(quiet_marker_active(data.path(), hung4242, at)) << "no marker";
  bm::testing::write_file(data / "app-hang-takeover-quiet", fmt::format("pid 4242 at {}", at));
  EXPECT_TRUE(quiet_marker_active(data.path(), hung4242, at + 540));
  EXPECT_FALSE(quiet_marker_active(data.path(), hung4343, at + 540)) << "another program's hang";
  EXPECT_FALSE(quiet_marker_active(data.path(), none, at + 540)) << "no app after a hang";
  EXPECT_FALSE(quiet_marker_active(data.path(), hung4242, at + 600));
  EXPECT_FALSE(quiet_marker_active(data.path(), hung4242, at - 1)) << "written in the future";
  bm::testing::write_file(data / "app-hang-takeover-quiet", fmt::format("pid 0 at {}\n", at));
  EXPECT_TRUE(quiet_marker_active(data.path(), none, at + 10));
  EXPECT_FALSE(quiet_marker_active(data.path(), hung4242, at + 10)) << "a hang after a takeover with no app";
  // The clock is set to 10 here, so "at 5" would be only five seconds old: these markers are
  // turned down for their form, not their age.
  for (const char* bad : {"pid 0 at", "pid 0 at 5 extra", "pid x at 5", "pud 0 at 5", "pid 4294967296 at 5"}) {
    bm::testing::write_file(data / "app-hang-takeover-quiet", bad);
    EXPECT_FALSE(quiet_marker_active(data.path(), none, 10)) << bad;
  }
}

// 187 is 3 * 60 + 7, so the seconds are padded to 07. Minutes are never carried into hours: 7200
// gives 120m00s.
TEST(AppState, DurationsAreSecondsThenMinutesAndTwoDigitSeconds) {
  EXPECT_EQ(hang_duration(0), "0s");
  EXPECT_EQ(hang_duration(45), "45s");
  EXPECT_EQ(hang_duration(59), "59s");
  EXPECT_EQ(hang_duration(60), "1m00s");
  EXPECT_EQ(hang_duration(187), "3m07s");
  EXPECT_EQ(hang_duration(7200), "120m00s");
}

// The watch's decisions over a series of checks a minute apart.
class WatchDecision : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"watch-data"};
  // Carries the first-seen instant of a bad state from one check to the next, so all checks of a
  // test must share it.
  WatchMemory memory;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  // Counts attempts, not successes: it goes up even when spawn_works makes the start fail.
  int spawned = 0;
  bool spawn_works = true;

  // The time is passed in as an offset from t0, so checks a minute apart take no real time.
  void check(const AppState& state, std::chrono::seconds at) {
    decide_takeover(memory, state, t0 + at, data.path(), [this] {
      ++spawned;
      return spawn_works;
    });
  }
};

const AppState kHung4242{Kind::Hung, 4242, 187};

// The first bad check only notes the instant. At 49 seconds it is still too early, and at 60 the
// takeover starts. An answering app clears the instant, so a later hang has to wait again from its
// own first check.
TEST_F(WatchDecision, AHangIsTakenOverAtTheSecondBadCheckAndForgottenOnceTheAppAnswers) {
  bm::testing::LogSince log;
  check(kHung4242, 0s);
  EXPECT_EQ(spawned, 0) << "a first bad probe starts nothing";
  check(kHung4242, 49s);
  EXPECT_EQ(spawned, 0);
  check(kHung4242, 60s);
  EXPECT_EQ(spawned, 1);
  EXPECT_TRUE(log.has("app-hang: app pid 4242 silent for 3m07s: takeover process started\n")) << log.text();
  check({}, 120s);
  EXPECT_TRUE(log.has("app-hang: the app answers again: no takeover needed\n"));
  EXPECT_FALSE(memory.bad_since);
  bm::testing::LogSince quiet;
  check({}, 180s);
  EXPECT_FALSE(quiet.has("answers again")) << "said only after a bad state";
  check(kHung4242, 240s);
  EXPECT_EQ(spawned, 1) << "the count starts again";
  spawn_works = false;
  // This state is bad too, so it keeps the instant noted at 240 s. With no mission due in the
  // empty data folder it starts nothing itself, and the hang at 360 s is then already 120 seconds
  // old.
  check(AppState{Kind::NoApp, 0, 0}, 300s);
  EXPECT_EQ(spawned, 1) << "no app and nothing due: nothing, however long";
  check(kHung4242, 360s);
  EXPECT_EQ(spawned, 2) << "a change between hung and no app keeps the first-seen instant";
  EXPECT_TRUE(log.has("takeover process not started\n")) << log.text();
}

TEST_F(WatchDecision, ARunningTakeoverOrAQuietMarkerForTheSameHangStartsNoOther) {
  check(kHung4242, 0s);
  {
    // Held only inside this block: it must be released before the next check, or the lock rather
    // than the marker would explain why nothing starts.
    LockHolder takeover(data / "app-hang-takeover.lock");
    ASSERT_TRUE(takeover.held());
    check(kHung4242, 60s);
    EXPECT_EQ(spawned, 0);
  }
  // The marker holds wall-clock seconds, unlike the steady times given to check. An age of 540
  // leaves a minute before the silence runs out at 600, enough for a slow run.
  bm::testing::write_file(data / "app-hang-takeover-quiet", fmt::format("pid 4242 at {}", unix_seconds_now() - 540));
  check(kHung4242, 120s);
  EXPECT_EQ(spawned, 0) << "silenced for ten minutes";
  // The first check that sees pid 4343 starts a takeover at once: the first-seen instant from 0 s
  // is kept across a change of pid, and the marker names only 4242.
  check(AppState{Kind::Hung, 4343, 200}, 180s);
  EXPECT_EQ(spawned, 1) << "another program's hang";
}

// Keep this ahead of the test that starts a watcher: nothing in these tests stops one, and in a
// shared process its thread would be found here.
TEST(Watch, NoThreadStartsWhileTakeoversAreSwitchedOff) {
  bm::testing::ScopedEnv off{"BRINDLEMOR_NO_HANG_TAKEOVER", ""};
  bm::testing::TempDir data;
  bm::testing::LogSince log;
  start_app_hang_watch(data.path(), "/nonexistent/brindlemor-zor");
  std::error_code error;
  // On Linux each thread has a folder here, and its comm file holds the thread's name followed by
  // a newline, which is why the compared text ends in one.
  for (const auto& task : fs::directory_iterator("/proc/self/task", error))
    EXPECT_NE(bm::testing::read_text(task.path() / "comm"), "app-hang-watch\n");
  EXPECT_EQ(log.text(), "");
}

TEST(Watch, ASecondStartLeavesTheOneWatcherAlone) {
  bm::testing::ScopedEnv on{"BRINDLEMOR_NO_HANG_TAKEOVER", nullptr};
  bm::testing::TempDir data;
  start_app_hang_watch(data.path(), "/nonexistent/brindlemor-zor");
  start_app_hang_watch(data.path(), "/nonexistent/brindlemor-zor");
  auto watchers = [] {
    int count = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error))
      count += bm::testing::read_text(task.path() / "comm") == "app-hang-watch\n";
    return count;
  };
  // A new thread takes its name a moment after it starts.
  for (int i = 0; i < 100 && watchers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above stops at the first watcher seen, so this pause gives a wrongly started second
  // one time to show its name before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(watchers(), 1);
}

TEST(Watch, ATakeoverThatCannotStartIsSaidSo) {
  bm::testing::LogSince log;
  EXPECT_FALSE(spawn_takeover_process("/nonexistent/brindlemor-zor"));
  EXPECT_TRUE(log.has("app-hang: takeover process not started: ")) << log.text();
}

// The lock is refused to a second caller even inside the same process. It belongs to the returned
// object, so dropping that object frees it.
TEST(TakeoverLock, OneHolderAtATimeAndTheLockGoesWithTheFile) {
  bm::testing::TempDir data;
  auto path = data / "deep" / "down" / "x.lock";
  auto first = lock_file_exclusive(path);
  ASSERT_TRUE(first) << "the folders are made";
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock_file_exclusive(path));
  // Four attempts have three pauses between them, and 3 * 20 ms is the 60 ms expected here.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 60ms) << "asked four times, 20 ms apart";
  first.reset();
  EXPECT_TRUE(lock_file_exclusive(path));
  // A plain file stands where the folder would have to be, so creating the folder must fail.
  bm::testing::write_file(data / "file", "");
  EXPECT_FALSE(lock_file_exclusive(data / "file" / "x.lock")) << "its folder cannot be made";
}

// Both the .sample.txt and the .dmp endings count as samples, four in all, so keeping three
// removes one. The 2020 file has the oldest date but lacks the sample ending and must stay, as
// must the log.
TEST(HangSamples, OnlyTheThreeNewestSamplesStay) {
  bm::testing::TempDir folder;
  const char* names[] = {"app-hang-2026-01-01-000000.sample.txt", "app-hang-2026-01-02-000000.dmp",
                         "app-hang-2026-01-03-000000.sample.txt", "app-hang-2026-01-04-000000.sample.txt"};
  for (const char* name : names) bm::testing::write_file(folder / name, "x");
  bm::testing::write_file(folder / "app-hang-2020-01-01-000000.txt", "not a sample");
  bm::testing::write_file(folder / "brindlemor.log", "log");
  EXPECT_EQ(prune_samples(folder.path(), 3), 1u);
  EXPECT_FALSE(fs::exists(folder / names[0]));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(fs::exists(folder / names[i])) << names[i];
  EXPECT_TRUE(fs::exists(folder / "app-hang-2020-01-01-000000.txt"));
  EXPECT_TRUE(fs::exists(folder / "brindlemor.log"));
  EXPECT_EQ(prune_samples(folder.path(), 3), 0u) << "three left";
  EXPECT_EQ(prune_samples(folder / "missing", 3), 0u);
}

TEST(HangLastLine, TheNewestLineOfTheProcessWithinEachFilesLastTwoMebibytes) {
  bm::testing::TempDir logs;
  const std::string filler_line = "2026-01-01 00:00:00 11 other: " + std::string(70, 'f') + "\n";  // 100 bytes
  // Filled past 2,200,000 bytes, which is more than 2 MiB (2,097,152), so a line written before it
  // lies outside the part that is searched.
  std::string filler;
  while (filler.size() < 2'200'000) filler += filler_line;
  auto line_of = [](int pid, std::string_view text) {
    return fmt::format("2026-01-01 00:00:00 {} app: {}", pid, text);
  };
  // The current log: one old line of 777 beyond its last 2 MiB, one line of 888 inside.
  bm::testing::write_file(logs / "brindlemor.log", line_of(777, "too old") + "\n" + filler + line_of(888, "older") +
                                                       "\n" + line_of(888, std::string(500, 'z')) + "\r\n" +
                                                       line_of(8888, "other pid") + "\n");
  // The rotated log: 777 inside its last 2 MiB, 999 only beyond it.
  bm::testing::write_file(logs / "brindlemor.1.log",
                          line_of(999, "lost") + "\n" + filler + line_of(777, "rotated") + "\n" + filler_line);
  // The line of 8888 comes later in the file but belongs to another process, so the search has to
  // go back past it to the newest line of 888.
  auto newest = last_log_line_of(logs.path(), 888);
  ASSERT_TRUE(newest);
  EXPECT_EQ(*newest, line_of(888, std::string(500, 'z')).substr(0, 400)) << "cut to 400, the CR dropped";
  // The current log has a 777 line only beyond its reach, so the answer has to come from the
  // rotated log.
  EXPECT_EQ(last_log_line_of(logs.path(), 777), line_of(777, "rotated"));
  EXPECT_EQ(last_log_line_of(logs.path(), 999), std::nullopt);
  EXPECT_EQ(last_log_line_of(logs.path(), 88), std::nullopt) << "the whole word is compared";
  EXPECT_EQ(last_log_line_of(logs / "missing", 888), std::nullopt);
}

// A hang is known by its pid and the instant of its older beat. That pair is kept in
// app-hang-sampled, and a report is made only when it differs from the one stored there.
TEST(HangReport, MadeOncePerHangWithWhatIsKnown) {
  bm::testing::TempDir data, samples;
  const std::uint32_t pid = 4242;
  system::log_line("app", "not this one");
  // Appended as raw text so that the line can carry pid 4242; it is the one the report must quote,
  // not the line logged just above.
  system::append_log_file(fmt::format("2026-01-01 00:00:00 {} grader: the last thing it did\n", pid));
  for (const char* day : {"01", "02", "03", "04"})
    bm::testing::write_file(samples / fmt::format("app-hang-2020-01-{}-000000.sample.txt", day), "old");
  const auto now = unix_seconds_now();
  // The older beat is the timer's at now - 400, so that instant goes into the marker, and 400
  // seconds of silence read as 6m40s.
  AppAlive alive{pid, now - 200, now - 400};

  bm::testing::LogSince first;
  report_hang(data.path(), samples.path(), alive, 400);
  EXPECT_EQ(bm::testing::read_text(data / "app-hang-sampled"), fmt::format("pid {} since {}", pid, now - 400));
  EXPECT_TRUE(first.has("sample of pid 4242 skipped: threads are sampled on macOS and Windows only")) << first.text();
  auto text = first.text();
  EXPECT_TRUE(first.has("app-hang: app pid 4242 hung: silent for 6m40s (main thread ")) << text;
  // The beat ages come from the report's own clock, which may have ticked on.
  EXPECT_TRUE(first.has("(main thread 200s, timer 400s") || first.has("(main thread 201s, timer 401s")) << text;
  EXPECT_TRUE(first.has(
      "s since their last beat); last line it wrote: 2026-01-01 00:00:00 4242 grader: the last thing it did; its "
      "threads were not sampled; 1 older sample(s) removed\n"))
      << text;
  EXPECT_FALSE(fs::exists(samples / "app-hang-2020-01-01-000000.sample.txt"));

  bm::testing::LogSince second;
  // The silence has grown to 460, but the beats are unchanged, so this is still the hang already
  // stored.
  report_hang(data.path(), samples.path(), alive, 460);
  EXPECT_EQ(second.count("hung: silent"), 0u) << "the same hang is reported once";

  bm::testing::LogSince third;
  // The older beat moves from now - 400 to now - 300, which makes it a new hang with 5m00s of
  // silence.
  alive.grade = now - 300;  // the timer beat once more and stopped again
  report_hang(data.path(), samples.path(), alive, 300);
  EXPECT_EQ(third.count("app pid 4242 hung: silent for 5m00s"), 1u) << third.text();
  EXPECT_FALSE(third.has("older sample(s) removed")) << "three samples at most, none of them new";
}

// 4294967295 is the largest pid a heartbeat can hold, used here as one that no log line carries.
TEST(HangReport, AHungProcessThatWroteNothingIsSaidSo) {
  bm::testing::TempDir data, samples;
  bm::testing::LogSince log;
  report_hang(data.path(), samples.path(), AppAlive{4294967295u, 1, 1}, 45);
  EXPECT_TRUE(log.has("app pid 4294967295 hung: silent for 45s")) << log.text();
  EXPECT_TRUE(log.has("last line it wrote: none found; its threads were not sampled\n")) << log.text();
}

TEST(BackgroundJobs, TheWaitEndsWhenTheLastJobEndsOrAtItsLimit) {
  ASSERT_EQ(after_turn_jobs().load(), 0u);
  EXPECT_TRUE(wait_for_background_jobs(0ns)) << "nothing runs: true at once";
  // The counter is shared by the whole process, so this must be matched by the fetch_sub in the
  // thread below: a later test expects it to be zero.
  after_turn_jobs().fetch_add(1);
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_background_jobs(80ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 80ms);
  std::thread job([] {
    std::this_thread::sleep_for(100ms);
    after_turn_jobs().fetch_sub(1);
  });
  // An EXPECT, not an ASSERT: leaving the test here with the thread not yet joined would end the
  // whole program.
  EXPECT_TRUE(wait_for_background_jobs(10s));
  job.join();
}

// Finished missions into "develop", each checked by its own file, with the hang takeover allowed.
class ProjectGradingTest : public DevelopMissionsTest {
 public:
  bm::testing::ScopedEnv watch{"BRINDLEMOR_NO_HANG_TAKEOVER", nullptr};

  // Hides the fixture's own add_mission to give each mission the check "test -f f<id>.txt", so
  // that its grading depends on its own file alone.
  void add_mission(std::int64_t id, bool finished = true) {
    DevelopMissionsTest::add_mission(id, fmt::format("test -f f{}.txt", id), finished);
  }
  // cat-file -e succeeds only if the object exists, so this looks at the branch itself and not at
  // files in a working folder.
  bool on_develop(std::int64_t id) {
    return git_try(repo.path(), {"cat-file", "-e", fmt::format("develop:f{}.txt", id)}).first;
  }
  // False both for a mission with another outcome and for one that was not graded at all, so tests
  // that need the difference also check the list's size.
  static bool merged(const std::vector<MissionGraded>& graded, std::int64_t id) {
    for (const auto& g : graded)
      if (g.mission == id) return std::holds_alternative<Merged>(g.outcome);
    return false;
  }
};

TEST_F(ProjectGradingTest, AMissionGradedElsewhereIsLeftAloneHereWhileTheOthersMerge) {
  add_mission(1);
  add_mission(2);
  ASSERT_TRUE(project_has_mission_due(hub.hub_folder));
  auto lock_path = hub.hub_folder / "grading-locks" / "2.lock";
  fs::create_directories(lock_path.parent_path());
  // Grading is locked per mission, in a file named after its id, so holding 2.lock must leave
  // mission 1 free to merge.
  LockHolder elsewhere(lock_path);
  ASSERT_TRUE(elsewhere.held());
  bm::testing::LogSince log;
  auto graded = grade_project_missions(hub, {});
  EXPECT_TRUE(merged(graded, 1)) << log.text();
  EXPECT_TRUE(on_develop(1));
  EXPECT_FALSE(on_develop(2));
  EXPECT_FALSE(merged(graded, 2));
  EXPECT_TRUE(log.has(fmt::format("2 not graded here: another process grades it now ({})", lock_path.string())))
      << log.text();
  // A finished mission keeps the status "running" until it is graded, so this shows that the
  // locked one was not written to.
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 2)->status, "running") << "untouched here";
}

TEST_F(ProjectGradingTest, WhenItMayNotGoOnNeitherThatMissionNorAnyAfterItIsGraded) {
  add_mission(1);
  add_mission(2);
  std::vector<std::int64_t> asked;
  GradingHooks hooks;
  // Asked once per mission, in order and before its grading. Mission 1 is allowed and merges, and
  // the no for mission 2 ends the run.
  hooks.may_go_on = [&](const hub::Mission& m) {
    asked.push_back(m.id);
    return m.id == 1;
  };
  std::vector<std::int64_t> ready;
  // This hook returns nothing, so it cannot hold a merge back; it is used here to record which
  // missions got that far.
  hooks.session_still_busy = [&](const hub::Mission& m) { ready.push_back(m.id); };
  auto graded = grade_project_missions(hub, hooks);
  ASSERT_EQ(graded.size(), 1u);
  EXPECT_EQ(graded[0].mission, 1);
  EXPECT_TRUE(merged(graded, 1));
  EXPECT_EQ(ready, std::vector<std::int64_t>{1}) << "asked before its merge";
  EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 2})) << "not asked again after it said no";
  EXPECT_FALSE(on_develop(2));
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 2)->status, "running");
}

// The cases that must do nothing come first, because the last call merges mission 1 and nothing
// would be left to show afterwards.
TEST_F(ProjectGradingTest, AnAppLessRunThatFinishedIsGradedHereOnlyWhileNoWindowRuns) {
  add_mission(1);
  {
    LockHolder window(data / "instance.lock");
    ASSERT_TRUE(window.held());
    bm::testing::LogSince log;
    takeover_after_appless_finish(data.path(), hub.hub_folder, 1);
    EXPECT_FALSE(log.has("running takeover")) << log.text();
    EXPECT_FALSE(on_develop(1));
  }
  {
    bm::testing::ScopedEnv off{"BRINDLEMOR_NO_HANG_TAKEOVER", ""};
    bm::testing::LogSince log;
    takeover_after_appless_finish(data.path(), hub.hub_folder, 1);
    EXPECT_FALSE(log.has("running takeover")) << log.text();
    EXPECT_FALSE(on_develop(1));
  }
  // Left unfinished, so it is not due: it must start no takeover itself, and the final run can
  // still report that nothing more is due.
  add_mission(2, false);
  bm::testing::LogSince unfinished;
  takeover_after_appless_finish(data.path(), hub.hub_folder, 2);
  takeover_after_appless_finish(data.path(), hub.hub_folder, 3);  // no such mission
  EXPECT_FALSE(unfinished.has("running takeover")) << unfinished.text();

  bm::testing::LogSince log;
  takeover_after_appless_finish(data.path(), hub.hub_folder, 1);
  auto text = log.text();
  EXPECT_TRUE(log.has("appless: mission 1: finished while the app is closed; running takeover to grade and merge"))
      << text;
  EXPECT_TRUE(log.has(fmt::format("app-hang: 1 graded by the takeover in pid {}: Merged", ::getpid()))) << text;
  EXPECT_TRUE(log.has("mission(s) merged; nothing more due; no new takeover for this hang for 10 minutes")) << text;
  EXPECT_TRUE(on_develop(1));
  // There was no app to name, so the marker carries pid 0, the form that quiet_marker_active
  // matches with the NoApp state.
  auto quiet = bm::testing::read_text(data / "app-hang-takeover-quiet");
  EXPECT_TRUE(quiet.starts_with("pid 0 at ")) << quiet;
  EXPECT_FALSE(takeover_running(data.path())) << "the lock went with the takeover";
}

// The merge and the closing of the session are separate steps: the mission merges while the agent
// is still in its turn, and the takeover stays until the session has been closed.
TEST_F(ProjectGradingTest, AMergedMissionsBusySessionIsClosedOnceItsTurnEndsAndTheTakeoverWaitsForThat) {
  add_mission(1);
  auto session = data / "sessions" / "S-busy";
  fs::create_directories(session);
  // Ties the session to mission 1 through its id and its worktree folder.
  Json meta = {{"directory", (trees / "m1").string()}, {"engine", "claude"}, {"mission", 1}};
  ASSERT_TRUE(agent::write_session_meta(session, meta));
  bm::testing::write_file(session / "sock", "");
  auto host = std::make_unique<bm::testing::HostStandIn>(session);  // the agent is in its turn
  ASSERT_TRUE(host->running());

  bm::testing::LogSince log;
  // run_takeover blocks until the session is closed, so it needs its own thread while this one
  // ends the turn. From here to the join only EXPECT is used, since an early return would destroy
  // a running thread.
  std::thread takeover([&] { EXPECT_EQ(run_takeover(data.path()), 0); });
  const std::string waits =
      "mission: 1 merges without waiting for agent session S-busy to end its turn; the session is closed once it does";
  // Polls up to 600 times at 50 ms, 30 seconds in all, and goes on as soon as the line appears.
  for (int i = 0; i < 600 && !log.has(waits); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(log.has(waits)) << log.text();
  for (int i = 0; i < 600 && !on_develop(1); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(on_develop(1)) << "the merge does not wait for the turn";
  // Gives a takeover that does not wait time to end and write its closing line, which the next
  // check would then find.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(log.has("takeover ended")) << "the takeover waits for the session's closing";
  EXPECT_TRUE(fs::exists(session / "sock"));

  host->end();  // the turn is over
  // Must come before the checks below: the closing of the session and the last log line are sure
  // to be done only once run_takeover has returned.
  takeover.join();
  EXPECT_FALSE(fs::exists(session / "sock")) << "no window here to close it: its host is ended";
  EXPECT_EQ(after_turn_jobs().load(), 0u);
  EXPECT_TRUE(log.has("takeover ended after ")) << log.text();
  EXPECT_FALSE(log.has("still open past its wait")) << log.text();
}

}  // namespace
}  // namespace bm::merge
