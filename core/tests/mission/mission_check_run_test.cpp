/*
 * Runs shell commands as mission checks in a real git worktree and judges them by their outcomes,
 * the log lines and the traces they leave in a second folder. Traces go outside the worktree
 * because a write inside it changes the tree, and with it the pass key a later run looks for. The
 * fixture passes mission number 5 to every run it starts, which is why the expected log lines
 * begin with "5". Load, memory pressure and the stop signal come from injected probes, so a test
 * can set the width or cancel a run whatever the machine is doing.
 */
#include "mission/checks/mission_check_run.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "../git/git_fixture.h"
#include "check_test_support.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/check_passes.h"
#include "reliability/thread_activity.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/host_load.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The criterion gets no text. An empty or blank check makes it a criterion without a check, which
// yields no outcome.
hub::Criterion with_check(std::int64_t id, std::string check) {
  hub::Criterion c;
  c.id = id;
  c.check = std::move(check);
  return c;
}

// A missing file counts as 0 lines, so a check that never ran can be counted like one that did.
std::size_t lines_in(const fs::path& path) { return fs::exists(path) ? testing::lines_of(read_file(path)).size() : 0; }

// A worktree of a real repository, and a folder outside it where checks leave traces
// without changing the code they run on.
class MissionCheckRunTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the repository and both temporary folders exist by then.
  // Git itself creates the "wt" folder.
  MissionCheckRunTest() { repo.git({"worktree", "add", "-q", worktree().string(), "-b", "mission-5"}); }
  fs::path worktree() const { return wt_root / "wt"; }
  std::string trace(std::string_view name) const { return (traces / name).string(); }

  // The lock is there because checks run side by side and may report progress from more than one
  // thread. The list is not cleared between runs, so a second run in one test adds to it.
  MissionCheckRun run(const std::vector<hub::Criterion>& criteria, CheckLoadProbes probes = calm(),
                      std::optional<std::chrono::nanoseconds> watch = std::nullopt, StopProbe stop = nullptr) {
    return run_mission_checks(
        criteria, worktree(), std::string("main"), seconds(60), 5,
        [&](std::int64_t id) {
          std::lock_guard lock(progress_mutex);
          progress.push_back(id);
        },
        probes, watch, stop);
  }
  // The first probe gives the load per processor, the second the memory pressure as a number: 0 is
  // logged as normal, 2 as critical.
  static CheckLoadProbes calm() {
    return {[] { return 0.1; }, [] { return 0; }, milliseconds(0), milliseconds(1)};
  }
  // Only the load differs from calm(): the tests use 1.6 for a run two checks wide and 3.0 for one
  // that keeps the second check queued.
  static CheckLoadProbes loaded(double load) {
    return {[load] { return load; }, [] { return 0; }, milliseconds(0), milliseconds(1)};
  }

  Repo repo;
  bm::testing::TempDir wt_root{"bm-wt"};
  bm::testing::TempDir traces{"bm-traces"};
  std::mutex progress_mutex;
  std::vector<std::int64_t> progress;
};

// A blank check counts as none, just like a missing one. With nothing to run, even the closing
// "ran N check(s)" line stays out of the log.
TEST_F(MissionCheckRunTest, CriteriaWithoutACheckGiveNothingAndLogNothing) {
  bm::testing::LogSince log;
  auto result = run({hub::Criterion{}, with_check(2, "  \t")});
  EXPECT_TRUE(result.outcomes.empty());
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(log.text(), "");
}

// The lines in "runs" tell how many commands were really executed: 2 after the first run, still 2
// after the reuse, then 4 after a tree change, 6 after damaged signatures and 8 after lines signed
// with another key.
TEST_F(MissionCheckRunTest, SignedPassesAreReusedOnlyWhileTheyHoldForTheSameCode) {
  std::vector<hub::Criterion> criteria = {with_check(1, "echo one >> " + trace("runs")),
                                     with_check(2, "echo two >> " + trace("runs")), with_check(3, "")};
  auto first = run(criteria);
  // Three criteria give two outcomes, since the third has no check.
  ASSERT_EQ(first.outcomes.size(), 2u);
  for (const auto& outcome : first.outcomes) {
    EXPECT_TRUE(outcome.passed);
    EXPECT_FALSE(outcome.reused);
    EXPECT_TRUE(outcome.pass_key);
  }
  EXPECT_EQ(lines_in(traces / "runs"), 2u);

  {
    bm::testing::LogSince log;
    auto second = run(criteria);
    EXPECT_EQ(lines_in(traces / "runs"), 2u);
    for (const auto& outcome : second.outcomes) {
      EXPECT_TRUE(outcome.passed && outcome.reused);
      // Ids start at 1 and follow the order of the list, so id minus 1 is the index of the same
      // criterion in the first run.
      EXPECT_EQ(outcome.pass_key, first.outcomes[outcome.criterion - 1].pass_key);
    }
    EXPECT_TRUE(log.has(fmt::format("5 check of criterion 1 passed before on the same code ({}): reused, not run again",
                                    first.outcomes[0].pass_key->substr(0, 12))));
    // The time taken varies, so the summary line is matched in two pieces around it.
    EXPECT_TRUE(log.has("5 ran 0 check(s), 1 at a time, in "));
    EXPECT_TRUE(log.has("s; 2 reused from a pass on the same code"));
  }

  // Another tree is other code: everything runs again.
  write_file(worktree() / "README", "changed\n");
  auto changed = run(criteria);
  EXPECT_EQ(lines_in(traces / "runs"), 4u);
  EXPECT_FALSE(changed.outcomes[0].reused);
  EXPECT_NE(changed.outcomes[0].pass_key, first.outcomes[0].pass_key);

  // A forged passes file is not believed, whoever wrote it.
  fs::path passes = repo / ".git/brindlemor/check-passes";
  // The file lies in the main repository's .git folder, so editing it leaves the worktree and its
  // pass keys unchanged. Only a rejected signature can then explain why the checks run again.
  std::string text = read_file(passes);
  std::string tampered = text;
  // Changes the last character before each line break: an "a" becomes "b" and anything else
  // becomes "a", so every line is sure to differ from what was signed.
  for (std::size_t at = tampered.find('\n'); at != std::string::npos; at = tampered.find('\n', at + 1))
    tampered[at - 1] = tampered[at - 1] == 'a' ? 'b' : 'a';
  write_file(passes, tampered);
  run(criteria);
  EXPECT_EQ(lines_in(traces / "runs"), 6u);

  // These lines are well formed, with the right context and the keys of the current tree from
  // `changed`. Keys from `first` would prove nothing, as they belong to the earlier tree and would
  // not match anyway.
  mission::CheckPassKey other{};
  other.fill(0x42);
  std::string forged;
  for (const auto& outcome : changed.outcomes)
    forged += mission::sign_marker(other, mission::marker_context::check_passes, *outcome.pass_key + " 1") + "\n";
  write_file(passes, forged);
  bm::testing::LogSince log;
  auto after_forgery = run(criteria);
  EXPECT_EQ(lines_in(traces / "runs"), 8u);
  EXPECT_FALSE(after_forgery.outcomes[0].reused);
  EXPECT_TRUE(log.has("unsigned or wrongly signed line(s) in " + passes.string()));
}

// A failed check still reports the key it ran under, but no pass is kept for it. A check that
// passes and changes the tree loses its key, because the code it passed on is no longer the code
// that is there.
TEST_F(MissionCheckRunTest, AFailureOrAChangedTreeKeepsNoPass) {
  auto failed = run({with_check(1, "echo bad; exit 1")});
  EXPECT_FALSE(failed.outcomes[0].passed);
  EXPECT_EQ(failed.outcomes[0].output, "bad");
  EXPECT_TRUE(failed.outcomes[0].pass_key);

  bm::testing::LogSince log;
  auto writer = run({with_check(1, "echo x > made.txt")});
  EXPECT_TRUE(writer.outcomes[0].passed);
  EXPECT_FALSE(writer.outcomes[0].pass_key);
  EXPECT_TRUE(log.has("5 working tree changed while checks ran; dropping pass keys"));
  EXPECT_TRUE(log.has("5 check of criterion 1 changed the code it ran on ("));
  // Brings the tree back to the state both earlier runs started from. If either had stored a pass
  // it would match now, so the missing reuse below is down to nothing having been kept.
  fs::remove(worktree() / "made.txt");
  auto again = run({with_check(1, "echo bad; exit 1"), with_check(2, "echo x > made.txt")});
  EXPECT_FALSE(again.outcomes[0].reused);
  EXPECT_FALSE(again.outcomes[1].reused);
}

// The first half lets the merge check serve as the prebuild, the second uses rust-prebuild.sh. In
// both, the 0.2 second sleep makes a cargo check that starts too early fail, because the file it
// looks for is not there yet.
TEST_F(MissionCheckRunTest, CargoChecksWaitBehindTheMergeCheckOrTheSharedPrebuild) {
  write_file(worktree() / ".brindlemor/merge-check.sh",
             "[ -n \"$BM_PREBUILD_MANIFEST\" ] || exit 4\n[ \"$BM_MISSION_CARGO_COUNT\" = 1 ] || exit 5\nsleep 0.2\n"
             "touch " +
                 trace("gate-done") + "\n");
  // Having "cargo test" in the command text is enough to make this a cargo check, though nothing
  // is built. It passes only when started with BM_PREBUILD_DONE set and after the merge check has
  // left its trace.
  std::string cargo = "echo cargo test > /dev/null; [ -n \"$BM_PREBUILD_DONE\" ] && [ -e " + trace("gate-done") + " ]";
  bm::testing::LogSince log;
  auto gated = run({with_check(1, "sh .brindlemor/merge-check.sh"), with_check(2, cargo)});
  for (const auto& outcome : gated.outcomes) EXPECT_TRUE(outcome.passed) << outcome.criterion << outcome.output;
  EXPECT_TRUE(log.has("5 coordinating 1 cargo check(s) behind shared prebuild (merge-check, serialized)"));

  write_file(worktree() / "scripts/rust-prebuild.sh",
             "sleep 0.2; cp \"$1\" " + trace("prebuilt-list") + "; touch \"$BM_PREBUILD_DONE\"\n");
  // The commands below do not mention cargo themselves; only these scripts do. The count of 2 in
  // the log therefore shows that the scripts a check names are looked into.
  write_file(worktree() / "scripts/check-a.sh", "cargo test -p a\n");
  write_file(worktree() / "scripts/check-b.sh", "cargo test -p b\n");
  // The closing ":" is the shell's no-op, so the script path after it is a mere argument and the
  // script is not run. The check only tests that the prebuild has finished.
  std::string wait = "[ -e \"$BM_PREBUILD_DONE\" ] && [ -e " + trace("prebuilt-list") + " ] && : ";
  auto prebuilt = run({with_check(1, wait + "scripts/check-a.sh one"), with_check(2, wait + "scripts/check-b.sh")});
  for (const auto& outcome : prebuilt.outcomes) EXPECT_TRUE(outcome.passed) << outcome.criterion << outcome.output;
  // The list handed to the prebuild has one line per script, without the "scripts/" folder but
  // with the arguments.
  EXPECT_EQ(read_file(traces / "prebuilt-list"), "check-a.sh one\ncheck-b.sh\n");
  EXPECT_TRUE(log.has("5 coordinating 2 cargo check(s) behind shared prebuild (rust-prebuild, serialized)"));
}

TEST_F(MissionCheckRunTest, ConcurrencyIsBoundedAndLoweredUnderLoad) {
  // Each check notes how many checks run beside it.
  std::string body = fmt::format("mkdir {0}/run.$$; ls {0} | grep -c '^run' > {0}/seen.$$; sleep 0.3; rmdir {0}/run.$$",
                                 traces.path().string());
  std::vector<hub::Criterion> criteria;
  // The trailing shell comment makes the four command texts differ without changing what they do.
  for (int i = 1; i <= 4; ++i) criteria.push_back(with_check(i, body + " # " + std::to_string(i)));
  bm::testing::LogSince log;
  auto result = run(criteria, loaded(1.6));
  ASSERT_EQ(result.outcomes.size(), 4u);
  for (const auto& outcome : result.outcomes) EXPECT_TRUE(outcome.passed) << outcome.output;
  // The planned width is a third of this machine's processors, 3 to 6, and never more than the checks.
  auto planned = std::min(std::clamp(bm::system::usable_processors() / 3, 3, 6), 4);
  // With 24 processors the plan is 24 / 3 = 8, held to 6 and then to the 4 checks, so the log says
  // 2/4. With 6 processors it is 2, raised to 3, and the log says 2/3.
  EXPECT_TRUE(log.has(fmt::format("5 check concurrency reduced to 2/{} (load/CPU=1.60, memory pressure=normal)", planned)));
  EXPECT_TRUE(log.has("5 ran 4 check(s), 2 at a time, in "));
  std::size_t seen_files = 0;
  for (const auto& entry : fs::directory_iterator(traces.path())) {
    if (!entry.path().filename().string().starts_with("seen.")) continue;
    ++seen_files;
    EXPECT_LE(std::stoi(read_file(entry.path())), 2);
  }
  // Without this count the loop above would also pass if no check had written its file.
  EXPECT_EQ(seen_files, 4u);
  // Checks that run side by side report in no fixed order, so the ids are sorted before comparing.
  std::sort(progress.begin(), progress.end());
  EXPECT_EQ(progress, (std::vector<std::int64_t>{1, 2, 3, 4}));

  bm::testing::LogSince critical;
  // The load is unknown here, so critical memory pressure alone brings the width down to 1. The
  // plan is 2 because there are only two checks.
  auto pressed = run({with_check(1, "true # a"), with_check(2, "true # b")},
                     {[] { return std::nullopt; }, [] { return 2; }, milliseconds(0), milliseconds(1)});
  EXPECT_TRUE(critical.has("5 check concurrency reduced to 1/2 (load/CPU=unknown, memory pressure=critical)"));
}

TEST_F(MissionCheckRunTest, BuildSharingChecksRunOneAtATimeBesideIndependentOnes) {
  // Two checks in the cargo lane would both take the lock if they overlapped.
  std::string cargo = fmt::format("echo cargo build > /dev/null; mkdir {0}/slot || exit 9; sleep 0.2; rmdir {0}/slot",
                                  traces.path().string());
  bm::testing::LogSince log;
  auto result = run({with_check(1, cargo + " # 1"), with_check(2, cargo + " # 2"), with_check(3, cargo + " # 3"),
                     with_check(4, "sleep 0.1")});
  for (const auto& outcome : result.outcomes) EXPECT_TRUE(outcome.passed) << outcome.criterion << outcome.output;
  EXPECT_TRUE(log.has("5 serializing 3 cargo check(s) in the same worktree (1 at a time)"));
}

TEST_F(MissionCheckRunTest, AFailedCriterionCancelsTheRunningMergeGateCheck) {
  write_file(worktree() / ".brindlemor/merge-check.sh", "echo gate > " + trace("gate-started") + "\nsleep 30\n");
  bm::testing::LogSince log;
  // The second check fails only once the merge check has left its trace, so the cancellation meets
  // a check that is running, not one still queued.
  auto result = run({with_check(1, "sh .brindlemor/merge-check.sh"),
                     with_check(2, "while [ ! -e " + trace("gate-started") + " ]; do sleep 0.02; done; exit 1")});
  ASSERT_EQ(result.outcomes.size(), 2u);
  // This flag speaks of the run as a whole. A gate check stopped because another criterion failed
  // does not set it.
  EXPECT_FALSE(result.cancelled);
  EXPECT_FALSE(result.outcomes[0].passed);
  EXPECT_EQ(result.outcomes[0].output, "Cancelled gate check after mission criterion failure.");
  EXPECT_FALSE(result.outcomes[1].passed);
  EXPECT_TRUE(log.has("5 cancelling merge gate check early after non-gate mission criterion failure"));
}

// The first check changes the worktree itself and then sleeps, so the 30 millisecond watch finds
// the change while it runs. The high load keeps the second check queued, and the quiet one waits
// for its turn at the end.
TEST_F(MissionCheckRunTest, AChangedWorktreeCancelsRunningAndQueuedChecks) {
  bm::testing::LogSince log;
  hub::Criterion quiet = with_check(3, "touch " + trace("quiet-ran"));
  quiet.extra.set("quiet", 50);
  auto result =
      run({with_check(1, "touch changed-by-someone; sleep 30"), with_check(2, "touch " + trace("second-ran")), quiet},
          loaded(3.0), milliseconds(30));
  EXPECT_TRUE(result.cancelled);
  ASSERT_EQ(result.outcomes.size(), 3u);
  for (const auto& outcome : result.outcomes) {
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.output, "Cancelled prerun check after worktree state changed.");
    EXPECT_FALSE(outcome.pass_key);
  }
  EXPECT_FALSE(fs::exists(traces / "second-ran"));
  EXPECT_FALSE(fs::exists(traces / "quiet-ran"));
  EXPECT_TRUE(
      log.has("5 cancelling running and queued checks early: worktree state changed in " + worktree().string()));
  // A queued check gets a line of its own, while the one cut off while running has the reason
  // added in brackets.
  EXPECT_TRUE(log.has("5 check of criterion 2 cancelled before it started (worktree state changed)"));
  EXPECT_TRUE(log.has(" (cancelled: worktree state changed)"));
}

// No watch is set and the load is low, so only the probe can cancel. Its own reason does not reach
// the output, which has the same text as after a changed worktree.
TEST_F(MissionCheckRunTest, AStopProbeCancelsBeforeAnythingRuns) {
  auto result = run({with_check(1, "touch " + trace("ran"))}, calm(), std::nullopt,
                    [] { return std::optional<std::string>("the agent started again"); });
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(fs::exists(traces / "ran"));
  EXPECT_EQ(result.outcomes.at(0).output, "Cancelled prerun check after worktree state changed.");
}

// The quiet criterion stands first in the list but runs last, while the outcomes keep the order of
// the list. The second run adds only "quiet", because the ordinary check is reused.
TEST_F(MissionCheckRunTest, QuietChecksRunLastAndAreNeverReused) {
  hub::Criterion quiet = with_check(1, "echo quiet >> " + trace("order"));
  quiet.extra.set("quiet", 1000);
  std::vector<hub::Criterion> criteria = {quiet, with_check(2, "echo ordinary >> " + trace("order"))};
  run(criteria);
  auto second = run(criteria);
  EXPECT_EQ(read_file(traces / "order"), "ordinary\nquiet\nquiet\n");
  EXPECT_FALSE(second.outcomes[0].reused);
  EXPECT_TRUE(second.outcomes[1].reused);
}

// The label is read inside the progress callback, while the gate is running. Afterwards the outer
// label must be back, so the gate may be run by a thread that already carries one.
TEST_F(MissionCheckRunTest, TheMergeGateLabelsItsThreadForTheRun) {
  hub::Criterion quiet = with_check(1, "true");
  quiet.extra.set("quiet", 100000);
  reliability::ActivityLabel outer("grading");
  std::string seen;
  auto result = run_merge_gate({quiet}, worktree(), std::nullopt, seconds(30), 9,
                               [&](std::int64_t) { seen = reliability::thread_activity_label(); });
  EXPECT_TRUE(result.outcomes.at(0).passed);
  EXPECT_EQ(seen, "merge gate of mission 9");
  EXPECT_EQ(reliability::thread_activity_label(), "grading");
}

}  // namespace
}  // namespace bm::mission
