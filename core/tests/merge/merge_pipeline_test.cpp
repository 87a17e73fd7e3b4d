/*
 * Runs run_merge_pipeline on a real git repository, with a mission branch in its own worktree and
 * "develop" as the branch it merges into. A run needs the grading lock, takes the base into the
 * worktree, runs the criteria there as shell commands, calls the ready callback with the graded
 * mission and merges into the base. Each pipeline test prepares commits and checks, then compares
 * the outcome with what develop, the stored mission or the log holds. The last cases call helpers
 * directly: those that judge whether a moved base matters, and the duration text.
 */
#include "merge/merge_pipeline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/grading_lock.h"
#include "mission/checks/mission_check_run.h"
#include "mission_worktree_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::merge {
namespace {

using namespace testing;

// Mission 1 finished in its worktree; the project's missions merge into "develop".
class PipelineTest : public MissionWorktreeTest {
 public:
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};  // the user graded missions
  // Set in the constructor because GoogleTest calls SetUp after it, so the name is in place before
  // MissionWorktreeTest::SetUp runs.
  PipelineTest() { base = "develop"; }
  void SetUp() override {
    MissionWorktreeTest::SetUp();
    // These cases are about the line, not about checks that also pass on the base.
    write_file(data.path() / "base-trust", "off\n");
  }
  // Commits a new or changed file on the mission branch.
  void on_mission(std::string_view file, std::string_view text) {
    write_file(worktree / file, text);
    git_ok(worktree, {"add", "-A"});
    git_ok(worktree, {"commit", "-qm", "mission work"});
  }
  void on_base(std::string_view file, std::string_view text) { on_main(file, text); }
  // A second checkout of develop lets a commit made outside the mission's worktree move the branch
  // while a grading is running.
  void add_base_checkout(const fs::path& at) { repo.git({"worktree", "add", "-q", at.string(), "develop"}); }
  std::string base_head() { return git::first_line(git_ok(repo.path(), {"rev-parse", "develop"})); }
  LadderServices services = default_ladder_services();
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  // Appends criteria numbered from 1 to the stored mission; a second call in one test would repeat
  // those ids.
  void set_checks(std::initializer_list<std::string> checks) {
    auto m = stored();
    std::int64_t id = 1;
    for (const auto& check : checks) {
      hub::Criterion c;
      c.id = id++;
      c.text = fmt::format("criterion number {}", c.id);
      c.check = check;
      m.criteria.push_back(c);
    }
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  // Reads the file as committed on develop and not from a checkout, so it shows what really
  // landed. "<missing>" keeps an absent file apart from an empty one.
  std::string base_file(std::string_view name) {
    auto out = git_try(repo.path(), {"show", fmt::format("develop:{}", name)});
    return out.first ? out.second : std::string("<missing>");
  }
  GradingOutcome run(const ReadyCallback& ready = {}) {
    return run_merge_pipeline(hub, 1, ready, std::nullopt, services);
  }
};

TEST_F(PipelineTest, PassingChecksAreGradedThenMergedIntoItsBase) {
  on_mission("feature.txt", "done\n");
  set_checks({"grep -q done feature.txt", "test -f app.txt"});
  int ready_calls = 0;
  auto before = git::testing::log_text();
  // The callback must come once, and the mission it is given must already be marked graded.
  auto outcome = run([&](const hub::Mission& m) {
    ++ready_calls;
    EXPECT_EQ(m.graded, true);
  });
  ASSERT_TRUE(std::holds_alternative<Merged>(outcome)) << outcome.index() << log_since(before);
  EXPECT_EQ(ready_calls, 1);
  EXPECT_EQ(base_file("feature.txt"), "done\n");
  auto m = stored();
  EXPECT_EQ(m.criteria[0].passed, true);
  EXPECT_EQ(m.criteria[1].passed, true);
  EXPECT_NE(log_since(before).find("1 merged "), std::string::npos) << log_since(before);
  EXPECT_FALSE(in_flight_entry(hub.hub_folder, 1));
}

TEST_F(PipelineTest, FailingCheckSendsTheMissionBackWithItsReasonAndItsBaseStaysAsItWas) {
  on_mission("feature.txt", "half\n");
  // Prints its reason before failing; that output has to reach the words for the agent, which the
  // find below looks for.
  set_checks({"grep -q done feature.txt || { echo feature is not done; exit 1; }"});
  auto base_before = base_head();
  auto outcome = run();
  auto* sent = std::get_if<SentBack>(&outcome);
  ASSERT_TRUE(sent) << outcome.index();
  EXPECT_NE(sent->words.find("feature is not done"), std::string::npos) << sent->words;
  EXPECT_EQ(base_head(), base_before);
  EXPECT_EQ(base_file("feature.txt"), "<missing>");
  auto m = stored();
  EXPECT_EQ(m.criteria[0].passed, false);
  // Covers both unset and false. A mission sent back has to be finished again before it can be
  // graded.
  EXPECT_NE(m.finished, true);
}

TEST_F(PipelineTest, LockHeldElsewhereDefersWithoutTouchingTheRecord) {
  set_checks({"true"});
  // The write time would give away a save even if it stored the same content again.
  auto before = fs::last_write_time(hub.hub_folder / "missions" / "1.json");
  auto held = take_grading_lock(hub.hub_folder, 1);
  ASSERT_TRUE(held);
  // A second open file description conflicts with the held flock like another process would.
  EXPECT_TRUE(std::holds_alternative<Deferred>(run()));
  EXPECT_EQ(fs::last_write_time(hub.hub_folder / "missions" / "1.json"), before);
  EXPECT_EQ(base_file("feature.txt"), "<missing>");
}

TEST_F(PipelineTest, ClashWithTheBaseThatNeedsJudgmentGoesBackAndTheBaseNeverHoldsABrokenMerge) {
  // Both branches change line two of app.txt, so git cannot join them. The attempt must leave
  // nothing behind in the worktree either: no merge in progress and an empty status.
  on_mission("app.txt", "one\nmission two\nthree\n");
  on_base("app.txt", "one\nbase two\nthree\n");
  set_checks({"! grep -q '<<<<<<<' app.txt"});
  auto base_before = base_head();
  auto outcome = run();
  auto* sent = std::get_if<SentBack>(&outcome);
  ASSERT_TRUE(sent) << outcome.index();
  EXPECT_NE(sent->words.find("app.txt"), std::string::npos) << sent->words;
  EXPECT_EQ(base_head(), base_before);
  EXPECT_EQ(base_file("app.txt"), "one\nbase two\nthree\n");
  EXPECT_FALSE(merge_in_progress());
  EXPECT_EQ(git::first_line(git_ok(worktree, {"status", "--porcelain"})), "");
}

TEST_F(PipelineTest, BaseThatMovedElsewhereIsTakenInAndTheMissionMerges) {
  // The mission changes the first line and the base the third, so they join without a clash: a =
  // 10 comes from one side and c = 30 from the other.
  on_mission("code.c", "int a = 10;\nint b = 2;\nint c = 3;\n");
  on_base("code.c", "int a = 1;\nint b = 2;\nint c = 30;\n");
  on_base("other.txt", "base work\n");
  // other.txt is committed only on the base, so the second check passes only if the base was taken
  // in before the checks ran.
  set_checks({"grep -q 'a = 10' code.c", "test -f other.txt"});
  auto outcome = run();
  ASSERT_TRUE(std::holds_alternative<Merged>(outcome)) << outcome.index();
  EXPECT_EQ(base_file("code.c"), "int a = 10;\nint b = 2;\nint c = 30;\n");
  EXPECT_EQ(base_file("other.txt"), "base work\n");
}

TEST_F(PipelineTest, PassesOfTheOldCodeCarryAcrossABaseMoveThatCannotReachThem) {
  on_mission("feature.txt", "done\n");
  set_checks({"grep -q done feature.txt"});
  // The agent's own check run signed a pass for the code before the base moved.
  auto early = mission::run_merge_gate(stored().criteria, worktree, base, std::chrono::seconds(60), 1, {});
  ASSERT_EQ(early.outcomes.size(), 1u);
  ASSERT_TRUE(early.outcomes[0].passed);
  // Moves the base in a file the mission does not touch, so the pass signed for the older code
  // still counts and is carried across the merge.
  on_base("unrelated.txt", "base work\n");
  auto before = git::testing::log_text();
  auto outcome = run();
  ASSERT_TRUE(std::holds_alternative<Merged>(outcome)) << log_since(before);
  EXPECT_NE(log_since(before).find("1 carried 1 pass(es) and 0 base verdict(s) across disjoint merge of 'develop'"),
            std::string::npos)
      << log_since(before);
  EXPECT_EQ(base_file("unrelated.txt"), "base work\n");
}

TEST_F(PipelineTest, InfraTriesGoAfterTheFirstGradingWhoseChecksAllPass) {
  on_mission("feature.txt", "done\n");
  set_checks({"test -f feature.txt"});
  auto m = stored();
  m.extra.set("infraTries", 2);
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  // Stays empty if the callback is never called, and the comparison with false then fails as well.
  // Reading it in the callback shows the record as it stands once the checks have passed.
  std::optional<bool> had_tries;
  auto outcome = run([&](const hub::Mission& ready) { had_tries = ready.extra.contains("infraTries"); });
  ASSERT_TRUE(std::holds_alternative<Merged>(outcome)) << outcome.index();
  EXPECT_EQ(had_tries, false);
}

// With no branch there is nothing to merge: the status becomes merged while develop keeps its
// head.
TEST_F(PipelineTest, MissionWithoutABranchCompletesWithoutAMerge) {
  auto m = stored();
  m.branch.reset();
  // Saved before set_checks, which reads the record again and so keeps the branch unset.
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  set_checks({"true"});
  auto base_before = base_head();
  auto before = git::testing::log_text();
  EXPECT_TRUE(std::holds_alternative<Merged>(run()));
  EXPECT_NE(log_since(before).find("1 completed without a git branch"), std::string::npos);
  EXPECT_EQ(stored().status, "merged");
  EXPECT_EQ(base_head(), base_before);
}

TEST_F(PipelineTest, MissionNotFinishedLeavesTheLineUntouched) {
  auto m = stored();
  m.finished = false;
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  // The whole text is compared, since a mission that is not finished must leave the line without
  // any mark in its record.
  auto file_before = git::testing::read_file(hub.hub_folder / "missions" / "1.json");
  auto before = git::testing::log_text();
  EXPECT_TRUE(std::holds_alternative<Left>(run()));
  EXPECT_NE(log_since(before).find("1 left the line before its grading began (status running, finished false, "
                                   "blocked false, stuck false)"),
            std::string::npos)
      << log_since(before);
  EXPECT_EQ(git::testing::read_file(hub.hub_folder / "missions" / "1.json"), file_before);
}

// The check moves the base onto the mission's file the first time it runs, from a second
// checkout of develop, then ends as `first` says that first time; the mission merges with
// both changes and the log names how it was graded again.
void expect_graded_again_on_the_latest(PipelineTest& t, std::string_view first, std::string_view line) {
  // The mission changes the first line and the moved base the third. It is the same file, so the
  // move concerns the mission, yet the two still merge cleanly.
  t.on_mission("code.c", "int a = 10;\nint b = 2;\nint c = 3;\n");
  bm::testing::TempDir side{"pipeline-side"};
  auto aux = side / "develop";
  t.add_base_checkout(aux);
  // Absent on the check's first run and present from then on, so the base move and `first` happen
  // once and a later grading runs only the grep.
  auto moved = (side / "moved").string();
  // {0} is the marker, {1} the second checkout and {2} the ending of the first run. With "true"
  // the shell goes on to the grep and passes; with "exit 1" it stops there and the check fails,
  // although the mission's code is right.
  t.set_checks(
      {fmt::format("if [ ! -f '{0}' ]; then touch '{0}'; (cd '{1}' && printf 'int a = 1;\\nint b = 2;\\nint c "
                   "= 30;\\n' > code.c && git commit -qam 'base moved'); {2}; fi; grep -q 'a = 10' code.c",
                   moved, aux.string(), first)});
  auto before = git::testing::log_text();
  auto outcome = t.run();
  auto log = log_since(before);
  ASSERT_TRUE(std::holds_alternative<Merged>(outcome)) << outcome.index() << log;
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(t.base_file("code.c"), "int a = 10;\nint b = 2;\nint c = 30;\n");
}

// The checks passed, but against a base that has since changed code.c, a file of the mission.
// Merging on those passes would land a combination that was never checked.
TEST_F(PipelineTest, BaseThatMovesOntoItsFilesWhileGradedIsGradedAgainBeforeTheMerge) {
  expect_graded_again_on_the_latest(
      *this, "true",
      "1 base 'develop' moved while it was graded onto its files (code.c): its checks run again on the latest");
}

// The failure was seen on a base that is no longer the latest, so it does not send the mission
// back yet; one more grading decides.
TEST_F(PipelineTest, ChecksThatFailedWhileTheBaseMovedAreGradedOnceMoreOnTheLatest) {
  expect_graded_again_on_the_latest(
      *this, "exit 1", "1 failed its checks while 'develop' moved: graded once more on the latest before it goes back");
}

TEST_F(PipelineTest, BaseMovesAreReadAgainstTheMissionsOwnFiles) {
  on_mission("code.c", "int a = 10;\nint b = 2;\nint c = 3;\n");
  auto old_head = base_head();
  on_base("other.txt", "x\n");
  auto unrelated = base_head();
  // The mission itself changes only code.c. The first move brings other.txt and gives nothing; the
  // longer range below holds both other.txt and code.c and gives code.c alone.
  EXPECT_TRUE(overlapping_base_changes(worktree, old_head, unrelated).empty());
  on_base("code.c", "int a = 1;\nint b = 2;\nint c = 30;\n");
  auto touching = base_head();
  EXPECT_EQ(overlapping_base_changes(worktree, old_head, touching), std::vector<std::string>{"code.c"});
  // An empty name gives an empty string and not a commit.
  EXPECT_EQ(rev_parse_first_line(worktree, ""), "");
  EXPECT_EQ(rev_parse_first_line(worktree, "develop"), touching);
}

TEST_F(PipelineTest, OnlyMergeCheckFailureOnAnIncludedBaseSkipsTheRegrade) {
  auto criterion = [](std::string check, std::optional<bool> passed) {
    hub::Criterion c;
    c.check = std::move(check);
    c.passed = passed;
    return c;
  };
  std::vector<hub::Criterion> only_script = {criterion("true", true),
                                                 criterion("sh .brindlemor/merge-check.sh", false)};
  // True takes a failed merge-check script, no other failure, and a worktree that already holds
  // develop's head; grading again would then meet the same code. The two calls after it break this
  // with a failing "make test" and with no failure at all.
  EXPECT_TRUE(only_merge_check_failed_on_base(only_script, worktree, "develop"));
  std::vector<hub::Criterion> other_failure = {criterion("make test", false),
                                                   criterion("sh .brindlemor/merged-check.sh", false)};
  EXPECT_FALSE(only_merge_check_failed_on_base(other_failure, worktree, "develop"));
  EXPECT_FALSE(only_merge_check_failed_on_base({criterion("true", true)}, worktree, "develop"));
  // Develop now has a commit the worktree lacks, so the same criteria that gave true above give
  // false.
  on_base("other.txt", "moved\n");
  EXPECT_FALSE(only_merge_check_failed_on_base(only_script, worktree, "develop"));
}

// Negative durations read as 0s and the smaller unit is padded to two digits. From an hour on the
// seconds are left out: 3600 + 300 + 9 reads 1h05m.
TEST(DurationText, ReadsAsSecondsMinutesOrHours) {
  EXPECT_EQ(format_duration(-4), "0s");
  EXPECT_EQ(format_duration(59.4), "59s");
  EXPECT_EQ(format_duration(61), "1m01s");
  EXPECT_EQ(format_duration(3600 + 5 * 60 + 9), "1h05m");
}

}  // namespace
}  // namespace bm::merge
