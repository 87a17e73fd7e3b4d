/*
 * Exercises the checks that need a calm machine. A criterion's `quiet` value becomes a load limit,
 * the lines of a failed check's output are sorted into timing failures and others, and a pure
 * timing failure on a busy machine becomes a passing note. The first three tests call those steps
 * directly. The fixture then runs real shell commands in a temporary worktree, with scripted load
 * and memory probes instead of the machine's own, and reads the outcomes, log lines and progress
 * calls.
 */
#include "mission/checks/quiet_checks.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "../git/git_fixture.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

using std::chrono::milliseconds;

// The `quiet` value goes into `extra` under its own key, which is where quiet_limit reads it, so a
// test can hand in a value of any JSON type.
hub::Criterion quiet_criterion(std::int64_t id, std::string check, Json quiet) {
  hub::Criterion c;
  c.id = id;
  c.check = std::move(check);
  c.extra.set("quiet", std::move(quiet));
  return c;
}

// `true` stands for a limit of 1.0 and a positive number is the limit itself. The string "2" is
// not parsed into a number; it gives no limit, like false, zero, negatives and null.
TEST(QuietChecks, TheQuietKeyGivesALimitOnlyWhenPositive) {
  struct {
    Json value;
    std::optional<double> limit;
  } cases[] = {
      {true, 1.0}, {false, std::nullopt}, {0, std::nullopt},       {-2, std::nullopt}, {1.5, 1.5},
      {3u, 3.0},   {"2", std::nullopt},   {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quiet_limit(quiet_criterion(1, "x", c.value)), c.limit) << c.value.dump();
  EXPECT_FALSE(quiet_limit(hub::Criterion{}));
}

// The near pairs mark the edges. "took" is enough without a unit, so "took 5 sheep" counts and "5
// sheep" does not. A unit may touch its number or follow a space, but the "ms" inside "msgs" is no
// unit.
TEST(QuietChecks, TimingLines) {
  struct {
    const char* line;
    bool timing;
  } cases[] = {
      {"benchmark fail: 812ms against 500ms", true},
      {"failed: took 5 sheep", true},
      {"failed: 5 sheep", false},
      {"failed after 3 s", true},
      {"failed in 2.5seconds!", true},
      {"failed at 10 minutes", true},
      {"error 12 msgs", false},
      {"assert 3 == 4", false},
      {"frame rate below 30 fps", true},
      {"fail 4µs", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_timing_line(c.line), c.timing) << c.line;
}

TEST(QuietChecks, OnlyTimingFailuresOnABusyMachineBecomeNotes) {
  CheckOutcome bench;
  bench.output = "running\nBenchmark FAILED: took 812ms against a budget of 500ms\n";
  // After the outcome come the load per CPU, the criterion's limit and the memory pressure level:
  // 0 is normal, 1 warning, 2 critical.
  auto busy = timing_note(bench, 3.0, 1.0, 0);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->note,
            "Missed a time limit at load/CPU 3.00, above its quiet 1: a note, not a failure. Benchmark FAILED: took "
            "812ms against a budget of 500ms");
  EXPECT_EQ(timing_note(bench, 3.0, 1.5, 1)->conditions,
            "load/CPU 3.00, above its quiet 1.5, and memory pressure warning");
  // A load of 0.5 is under the limit of 1.0, so memory pressure alone excuses the miss and the
  // load is left out of the text.
  EXPECT_EQ(timing_note(bench, 0.5, 1.0, 2)->conditions, "memory pressure critical");
  EXPECT_FALSE(timing_note(bench, 0.5, 1.0, 0));
  // An unknown load does not count as busy. With normal memory there is no excuse and the failure
  // stands.
  EXPECT_FALSE(timing_note(bench, std::nullopt, 1.0, 0));

  // A single failure line that is not about time keeps the whole check failed, or a busy machine
  // could hide a real defect.
  CheckOutcome mixed = bench;
  mixed.output += "assertion failed: left == right\n";
  EXPECT_FALSE(timing_note(mixed, 3.0, 1.0, 0));
  // A check stopped as hung stays failed even though its output also holds a timing line.
  CheckOutcome hung = bench;
  hung.output += "Stopped as hung: no output\n";
  EXPECT_FALSE(timing_note(hung, 3.0, 1.0, 0));
  // Without a recognisable timing line there is nothing to show that time was the cause, so no
  // note is made.
  CheckOutcome quiet_failure;
  quiet_failure.output = "nothing to see";
  EXPECT_FALSE(timing_note(quiet_failure, 3.0, 1.0, 0));
}

class QuietRunTest : public ::testing::Test {
 protected:
  // Results come back paired with the index given in each QuietCriterion, while `progress`
  // collects criterion ids.
  std::vector<std::pair<std::size_t, CheckOutcome>> run(const std::vector<QuietCriterion>& quiet,
                                                        CheckLoadProbes probes) {
    QuietRun settings;
    settings.worktree = dir.path();
    settings.mission = 6;
    settings.time_limit = std::chrono::seconds(30);
    PassRunContext passes;
    passes.worktree = dir.path();
    passes.cancel = &cancelled;
    return run_quiet_checks(
        quiet, settings, probes, cancelled, [&](std::int64_t id) { progress.push_back(id); }, passes);
  }
  bm::testing::TempDir dir{"bm-quiet"};
  // The flag reaches the run twice, directly and through `passes.cancel`, so setting it before
  // run() cancels everything.
  std::atomic<bool> cancelled{false};
  std::vector<std::int64_t> progress;
};

TEST_F(QuietRunTest, ACalmMachineRunsAtOnceAndLogsItsConditions) {
  bm::testing::LogSince log;
  // The probes are load, memory pressure, longest wait and the pause between readings. A load of
  // 0.9 is under 1.5, so no wait begins.
  CheckLoadProbes probes{[] { return 0.9; }, [] { return 0; }, milliseconds(0), milliseconds(1)};
  auto results = run({{2, quiet_criterion(5, "echo ran > out.txt", 1.5)}}, probes);
  ASSERT_EQ(results.size(), 1u);
  // 2 is the index handed in, not the criterion's id, which is 5.
  EXPECT_EQ(results[0].first, 2u);
  EXPECT_TRUE(results[0].second.passed);
  EXPECT_EQ(results[0].second.load_at_start, 0.9);
  EXPECT_EQ(git::testing::read_file(dir / "out.txt"), "ran\n");
  EXPECT_TRUE(log.has("6 quiet check of criterion 5 ran at load/CPU 0.90 (limit 1.5), memory pressure normal"));
  EXPECT_FALSE(log.has("waits up to"));
  EXPECT_EQ(progress, (std::vector<std::int64_t>{5}));
}

TEST_F(QuietRunTest, ABusyMachineIsWaitedForWithinTheLongestWait) {
  std::deque<std::optional<double>> loads = {3.0, 2.0, 0.4};
  CheckLoadProbes probes{[&]() -> std::optional<double> {
                           auto load = loads.front();
                           // The last reading stays in the queue, so front() has a value however
                           // often the load is asked and later readings remain 0.4.
                           if (loads.size() > 1) loads.pop_front();
                           return load;
                         },
                         [] { return 0; }, std::chrono::seconds(60), milliseconds(5)};
  bm::testing::LogSince log;
  auto results = run({{0, quiet_criterion(1, "true", 1.0)}}, probes);
  EXPECT_TRUE(results[0].second.passed);
  // The wait is announced once, with the first reading of 3.00, although 2.0 is still above the
  // limit at the next one.
  EXPECT_EQ(log.count("6 check of criterion 1 waits up to 60s for load/CPU 1 (now 3.00)"), 1u);
  EXPECT_TRUE(log.has("6 check of criterion 1: load/CPU fell to 0.40 after "));
  EXPECT_EQ(results[0].second.load_at_start, 0.4);
}

TEST_F(QuietRunTest, NoWaitMeansItRunsAnywayAtOnceAndATimingFailureBecomesANote) {
  CheckLoadProbes probes{[] { return 3.0; }, [] { return 0; }, milliseconds(0), milliseconds(5)};
  bm::testing::LogSince log;
  auto results = run({{0, quiet_criterion(7, "echo 'bench failed: took 812ms, budget 500ms'; exit 1", true)}}, probes);
  EXPECT_FALSE(log.has("waits up to"));
  EXPECT_TRUE(log.has("6 check of criterion 7: load/CPU stayed above 1 for 0s, running anyway at 3.00"));
  const auto& outcome = results[0].second;
  // The command exits with 1 after a wait of zero, yet the outcome passes because its one failure
  // line is about time and 3.00 is above 1.
  EXPECT_TRUE(outcome.passed);
  EXPECT_EQ(outcome.note,
            "Missed a time limit at load/CPU 3.00, above its quiet 1: a note, not a failure. bench "
            "failed: took 812ms, budget 500ms");
  EXPECT_TRUE(
      log.has("6 quiet check of criterion 7 failed only on timing at load/CPU 3.00, above its quiet 1: "
              "recorded as a note"));
}

TEST_F(QuietRunTest, ALostProbeEndsTheWaitAndACancelledRunRunsNothing) {
  int asked = 0;
  // The first reading of 5.0 starts a wait of up to 60 seconds; the second is unknown and must end
  // it at once, or the test would sit through the whole minute.
  CheckLoadProbes probes{[&]() -> std::optional<double> { return ++asked == 1 ? std::optional(5.0) : std::nullopt; },
                         [] { return 1; }, std::chrono::seconds(60), milliseconds(1)};
  bm::testing::LogSince log;
  auto results = run({{0, quiet_criterion(1, "exit 3", 1.0)}}, probes);
  EXPECT_FALSE(results[0].second.passed);
  EXPECT_FALSE(results[0].second.load_at_start);
  EXPECT_TRUE(log.has("6 quiet check of criterion 1 ran under memory pressure warning"));

  cancelled = true;
  progress.clear();
  auto none = run({{0, quiet_criterion(1, "touch ran", 1.0)}, {1, quiet_criterion(2, "touch ran", 1.0)}}, probes);
  // A cancelled run still returns one failed outcome per criterion, but no command runs and no
  // progress is reported.
  ASSERT_EQ(none.size(), 2u);
  for (const auto& [index, outcome] : none) {
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.output, "Cancelled prerun check after worktree state changed.");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace bm::mission
