/*
 * Checks the figures at the foot of the sidebar, from the stored landing records to the JSON given
 * to the window, and the process readings beneath them. The fixture writes or records
 * momentum.json in a temporary data folder, and foot() reads it back and combines it with a
 * process snapshot, a processor reading and machine memory supplied by the test. The ProcessUsage
 * tests work on the readings themselves, some on made-up samples and some on live processes. The
 * last test runs the whole path on the real machine with an empty data folder.
 */
#include "mission/after_merge/side_foot.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

#include "../system/support.h"
#include "support/temp_dir.h"
#include "system/memory_budget.h"
#include "system/json_writer.h"

namespace bm::mission {
namespace {

using system::test::app_log;
using system::test::write_text;

// Stands in for the machine's memory. A total of 0 leaves the program's share of memory unknown,
// so by default no alarm is raised.
struct Machine {
  std::uint64_t total = 0;
  std::string pressure = "normal";
  system::MemoryInfo info() const {
    system::MemoryInfo m;
    m.total = total;
    m.pressure = pressure;
    return m;
  }
};

class SideFootTest : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"foot-data"};
  void write_momentum(const std::string& json) { write_text(data.path() / "momentum.json", json); }
  // The file is read again on each call, so a test can rewrite it and call again to see the
  // change.
  SidebarFoot foot(std::string_view today, system::ProcessSnapshot processes = {}, std::optional<double> cpu = {},
                   Machine machine = {}) {
    return side_foot_from(read_momentum(data.path()), today, processes, cpu, machine.info());
  }
};

TEST_F(SideFootTest, TodaysCountsAndTotalsComeFromTheLandingRecordsWriter) {
  // The watchdogs' own writer fills the file: three landings today, two of them merged,
  // and one merged landing yesterday.
  record_momentum(data.path(), 100.0, true, "2026-03-01", 400.0);
  record_momentum(data.path(), std::nullopt, true, "2026-03-01", 500.0);
  record_momentum(data.path(), std::nullopt, false, "2026-03-01", 600.0);
  // An earlier day recorded after a later one still counts as the day before, which makes the
  // streak 2. The totals cover both days: four landings, three of them merged.
  record_momentum(data.path(), std::nullopt, true, "2026-02-28", 600.0);
  auto f = foot("2026-03-01");
  EXPECT_EQ(f.missions, 3u);
  EXPECT_EQ(f.merged, 2u);
  EXPECT_EQ(f.streak, 2u);
  EXPECT_EQ(f.mission_total, 4u);
  EXPECT_EQ(f.merge_total, 3u);
  EXPECT_EQ(f.workflows, 0u);
  EXPECT_EQ(f.minutes_today, 0u);
}

TEST_F(SideFootTest, StoredTotalsWorkflowsAndMinutesAreRead) {
  // The totals are far above the sum of the single day, which shows that stored totals are used as
  // they stand and not recomputed from the days.
  write_momentum(R"({"days":{"2026-03-01":{"landed":2,"merged":1,"workflows":4,"minutes":95}},)"
                 R"("totals":{"merged":40,"missions":52,"workflows":17}})");
  auto f = foot("2026-03-01");
  EXPECT_EQ(f.workflows, 4u);
  EXPECT_EQ(f.minutes_today, 95u);
  EXPECT_EQ(f.mission_total, 52u);
  EXPECT_EQ(f.merge_total, 40u);
  EXPECT_EQ(f.workflow_total, 17u);
  // Another day reads no counts of today.
  auto other = foot("2026-03-02");
  EXPECT_EQ(other.missions, 0u);
  EXPECT_EQ(other.workflows, 0u);
  EXPECT_EQ(other.minutes_today, 0u);
  // Nothing has landed on this day yet, but the day before counts, so the run is not broken.
  EXPECT_EQ(other.streak, 1u);
}

TEST_F(SideFootTest, WithoutMissionsTheMergesStandInAndMergedNeverPassesMissions) {
  // No day has a "landed" count and the totals have no "missions", so the merge counts fill both
  // places: 3 for today and 9 overall. Such days also keep the streak going.
  write_momentum(R"({"days":{"2026-03-01":{"merged":3},"2026-02-28":{"merged":1}},"totals":{"merged":9}})");
  auto f = foot("2026-03-01");
  EXPECT_EQ(f.missions, 3u);
  EXPECT_EQ(f.merged, 3u);
  EXPECT_EQ(f.streak, 2u);
  EXPECT_EQ(f.mission_total, 9u);

  // One landing but four merges: merged is capped at the number of missions, 1.
  write_momentum(R"({"days":{"2026-03-01":{"landed":1,"merged":4}}})");
  auto more = foot("2026-03-01");
  EXPECT_EQ(more.missions, 1u);
  EXPECT_EQ(more.merged, 1u);
}

// The run starts today, or yesterday if today has no activity, and goes back one calendar day at a
// time until a day without any.
TEST_F(SideFootTest, TheStreakCountsBackAcrossMonthsAndYears) {
  struct Case {
    const char* days;
    const char* today;
    std::uint64_t streak;
  } cases[] = {
      // Nothing today, each of the three days before: 3.
      {R"("2026-02-28":{"landed":1},"2026-02-27":{"landed":2},"2026-02-26":{"landed":1})", "2026-03-01", 3},
      // Nothing today nor yesterday: 0.
      {R"("2026-02-27":{"landed":2},"2026-02-26":{"landed":1})", "2026-03-01", 0},
      // Today counts, and a gap ends the run.
      {R"("2026-03-01":{"landed":1},"2026-02-28":{"landed":1},"2026-02-26":{"landed":5})", "2026-03-01", 2},
      // A day kept with no landing is no activity.
      {R"("2026-03-01":{"landed":1},"2026-02-28":{"landed":0,"merged":0},"2026-02-27":{"landed":1})", "2026-03-01", 1},
      // Over a leap day and a year's end.
      {R"("2024-03-01":{"landed":1},"2024-02-29":{"landed":1},"2024-02-28":{"landed":1})", "2024-03-01", 3},
      {R"("2027-01-01":{"landed":1},"2026-12-31":{"landed":1})", "2027-01-01", 2},
  };
  for (const auto& c : cases) {
    // Each row holds only the inside of the "days" object, and the rest of the file is put around
    // it here.
    write_momentum(std::string(R"({"days":{)") + c.days + "}}");
    EXPECT_EQ(foot(c.today).streak, c.streak) << c.days;
  }
}

TEST_F(SideFootTest, AMissingOrBrokenFileIsAnEmptyRecordAndLogged) {
  // Three ways to fail: no file at all (the empty text is never written), invalid JSON, and valid
  // JSON that is not an object.
  for (const char* text : {"", "{not json", "[1,2]"}) {
    std::filesystem::remove(data.path() / "momentum.json");
    if (*text) write_momentum(text);
    // Remembers how long the log is, so each round looks only at lines added by its own read.
    auto before = app_log().size();
    auto f = foot("2026-03-01");
    EXPECT_EQ(f, SidebarFoot{}) << text;
    EXPECT_NE(app_log().substr(before).find("momentum.json could not be read, starting over: "), std::string::npos)
        << text;
  }
  // Counts of the wrong type count as nothing rather than failing the read.
  write_momentum(R"({"days":{"2026-03-01":{"landed":"two","merged":-3},"x":5}})");
  EXPECT_EQ(foot("2026-03-01").missions, 0u);
}

// Pressure of "warning" or "critical" is shown as it is, whatever the program uses. Under normal
// pressure the word is "heavy" once the program holds 30% of the total: 300 of 1000 counts, 299
// does not. With a total of 0 there is no share to work out, so the word is "none".
TEST_F(SideFootTest, TheAlarmWordFollowsPressureThenTheProgramsShare) {
  struct Case {
    std::uint64_t total;
    const char* pressure;
    std::uint64_t memory;
    const char* word;
  } cases[] = {
      {1000, "warning", 10, "warning"},  {1000, "critical", 10, "critical"}, {1000, "critical", 900, "critical"},
      {1000, "normal", 300, "heavy"},    {1000, "normal", 299, "none"},      {0, "normal", 500, "none"},
  };
  for (const auto& c : cases) {
    system::ProcessSnapshot processes;
    processes.memory = c.memory;
    EXPECT_EQ(foot("2026-03-01", processes, std::nullopt, {c.total, c.pressure}).memory_alarm, c.word)
        << c.pressure << " " << c.memory;
  }
}

TEST_F(SideFootTest, ProcessorUseIsRoundedToOneDecimalAwayFromZero) {
  struct Case {
    double reading;
    double shown;
  } cases[] = {{12.345, 12.3}, {7.96, 8.0}, {0.25, 0.3}, {-0.25, -0.3}, {0.04, 0.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(*foot("2026-03-01", {}, c.reading).cpu, c.shown) << c.reading;
  EXPECT_FALSE(foot("2026-03-01", {}, std::nullopt).cpu);
  // A reading that is not a number is treated like no reading at all.
  EXPECT_FALSE(foot("2026-03-01", {}, std::nan("")).cpu);
}

// The string comparison fixes both key order and number form. The largest process is a pair of
// name and bytes, and it becomes null when unknown, as does the processor use.
TEST_F(SideFootTest, TheWindowFormKeepsItsKeyOrderAndNulls) {
  SidebarFoot f;
  f.missions = 2;
  f.merged = 1;
  f.memory = 1048576000;
  f.largest = std::pair{std::string("brindlemor"), std::uint64_t{524288000}};
  f.memory_alarm = "heavy";
  f.cpu = 8.0;
  EXPECT_EQ(system::json_text(side_foot_json(f)),
            R"({"missions":2,"merged":1,"workflows":0,"streak":0,"missionTotal":0,"workflowTotal":0,"mergeTotal":0,)"
            R"("minutesToday":0,"memory":1048576000,"largest":["brindlemor",524288000],"memoryAlarm":"heavy","cpu":8.0})");
  EXPECT_EQ(system::json_text(side_foot_json(SidebarFoot{})),
            R"({"missions":0,"merged":0,"workflows":0,"streak":0,"missionTotal":0,"workflowTotal":0,"mergeTotal":0,)"
            R"("minutesToday":0,"memory":0,"largest":null,"memoryAlarm":"none","cpu":null})");
}

TEST(ProcessUsage, TheSnapshotHoldsThisProcessAndTheChildrenItStarted) {
  bm::testing::TempDir data{"foot-procs"};
  // If exec fails, the child must leave through _exit. Otherwise it would go on running the rest
  // of the tests as a second copy of this program.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Gives the child time to become `sleep`. Until then it is a copy of this program, with the same
  // name and a similar size.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto snapshot = system::process_snapshot(data.path(), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(std::find(snapshot.pids.begin(), snapshot.pids.end(), ::getpid()), snapshot.pids.end());
  EXPECT_NE(std::find(snapshot.pids.begin(), snapshot.pids.end(), child), snapshot.pids.end());
  ASSERT_TRUE(snapshot.largest);
  // This test program is far larger than `sleep`.
  EXPECT_EQ(snapshot.largest->first, system::read_process_comm(::getpid()));
  EXPECT_GE(snapshot.memory, snapshot.largest->second);
}

// The command name may itself hold spaces and parentheses, so the fields have to be counted from
// the last closing one. The first result is user plus system time, 150 + 25 = 175 ticks, and the
// second is the start time.
TEST(ProcessUsage, StatTicksReadPastACommandNameWithParentheses) {
  std::string stat = "4242 (we (ird) name) S 1 4242 4242 0 -1 4194560 1 2 3 4 ";
  stat += "150 25 0 0 20 0 1 0 98765 1000 10 18446744073709551615\n";
  auto ticks = system::stat_ticks(stat);
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->first, 175u);
  EXPECT_EQ(ticks->second, 98765u);
  // Too few fields after the name, or no name at all, gives no result.
  EXPECT_FALSE(system::stat_ticks("4242 (short) S 1 2"));
  EXPECT_FALSE(system::stat_ticks("no parenthesis here"));
}

TEST(ProcessUsage, CpuBetweenTwoReadingsCountsOnlyTimeSpentBetweenThem) {
  // Each process maps to its ticks used and its start time in ticks. At 100 ticks a second the
  // first reading, at 1000.0 seconds, falls at tick 100000, so pid 2 with start 100050 is a newer
  // process.
  system::CpuSample before{10.0, 1000.0, {{1, {500, 100}}, {2, {300, 200}}, {3, {900, 300}}}};
  // pid 1 used 100 ticks; pid 2 is a new process under the same id started after the
  // first reading (all 40 ticks new); pid 3 is gone; pid 4 started before the first
  // reading but was not in it, so its past is not counted.
  system::CpuSample after{12.0, 1002.0, {{1, {600, 100}}, {2, {40, 100050}}, {4, {7000, 50}}}};
  auto percent = system::cpu_percent_between(before, after, 100);
  ASSERT_TRUE(percent);
  // 100 + 40 = 140 ticks are 1.4 seconds of work in 2 seconds, which is 70%.
  EXPECT_DOUBLE_EQ(*percent, 70.0);
  // No time between the readings, or no processes in the later one, gives no percentage rather
  // than a division by zero or a false 0.
  EXPECT_FALSE(system::cpu_percent_between(after, after, 100));
  EXPECT_FALSE(system::cpu_percent_between(before, system::CpuSample{12.0, 1002.0, {}}, 100));
}

TEST(ProcessUsage, ABusyThreadShowsInTheProgramsProcessorUse) {
  // On a loaded machine the spinning thread gets only part of a core: the reading is
  // checked against the share the process's own clock says it had in the same span.
  auto clock_seconds = [](clockid_t id) {
    timespec at{};
    ::clock_gettime(id, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
  };
  std::vector<std::int32_t> own{static_cast<std::int32_t>(::getpid())};
  // The clocks are read right after this call because the later reading is compared over the span
  // that begins here.
  ASSERT_TRUE(system::app_cpu_percent(own));
  const double cpu_before = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double wall_before = clock_seconds(CLOCK_MONOTONIC);
  std::atomic<bool> stop{false};
  std::thread spin([&] {
    std::atomic<std::uint64_t> n{0};
    while (!stop) n.fetch_add(1, std::memory_order_relaxed);
  });
  // Enough processor time for the tick counts to be exact to a few percent.
  while (clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_before < 0.5) std::this_thread::yield();
  // Processor time over elapsed time, as a percentage of one core. Two busy threads can push it
  // above 100.
  const double share =
      100.0 * (clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_before) / (clock_seconds(CLOCK_MONOTONIC) - wall_before);
  // Taken while the thread is still spinning, so that the reading and the clocks cover nearly the
  // same span.
  auto busy = system::app_cpu_percent(own);
  stop = true;
  // Joined before the next assertion, because leaving the test with the thread still joinable
  // would end the whole program.
  spin.join();
  ASSERT_TRUE(busy);
  // The allowed gap grows with the share: 30 points at 100%, 10 points at 20%.
  EXPECT_NEAR(*busy, share, 5.0 + share / 4) << "the process's own clock gave it " << share << "%";
  // At a very low share the tolerance alone would accept a reading of 0, so a floor is checked as
  // well.
  EXPECT_GT(*busy, 5.0);
  EXPECT_FALSE(system::app_cpu_percent({}));
}

// Without a momentum file the counts are zero, while memory, largest process and processor use
// still come from live readings. Their values vary between machines, so only presence and lower
// bounds are checked.
TEST(SideFootNumbers, AFreshDataFolderShowsZerosAndTheRealMachine) {
  bm::testing::TempDir data{"foot-fresh"};
  auto f = side_foot_numbers(data.path());
  EXPECT_EQ(f.missions, 0u);
  EXPECT_EQ(f.streak, 0u);
  EXPECT_EQ(f.mission_total, 0u);
  EXPECT_GT(f.memory, 0u);
  ASSERT_TRUE(f.largest);
  // The expected word is worked out from the memory figure in the result, not from a second
  // snapshot that could differ.
  EXPECT_EQ(f.memory_alarm, memory_alarm_word(system::current_memory_info(), f.memory));
  ASSERT_TRUE(f.cpu);
  EXPECT_GE(*f.cpu, 0.0);
}

}  // namespace
}  // namespace bm::mission
