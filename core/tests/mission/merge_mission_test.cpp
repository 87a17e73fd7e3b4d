/*
 * Merges a mission branch in a real git repository and checks four things: the returned
 * MergeOutcome, the mission file, the develop branch and the log. The fixture leaves mission 1
 * ready to merge, and each test using it then changes the stored mission or the git state so that
 * one rule decides the result. The mission is read again from disk after a merge, because the
 * merge records its result there and not in any object the test holds. GradedMergeTest adds a
 * signed graded commit on top, so its SetUp must run after the base one has committed the feature.
 */
#include "mission/merging/merge_mission.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include "../git/git_fixture.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/signed_markers.h"
#include "mission/merging/merge_lock.h"
#include "mission_test_support.h"
#include "support/env.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A project with a base branch "develop" and mission 1 working on "mission-1" in a
// worktree of its own, finished and waiting to be merged.
class MergeMissionTest : public testing::ProjectHubTest {
 protected:
  fs::path worktree;
  // Stays 0 when a merge is refused or rolled back, and reaches 1 when it lands.
  int after_merge_runs = 0;
  std::function<void()> after_merge = [this] { ++after_merge_runs; };

  // develop is branched before the worktree is made, so mission-1 ends up exactly one commit ahead
  // of it and a merge has something to bring in.
  void SetUp() override {
    testing::ProjectHubTest::SetUp();
    repo.git({"branch", "develop"});
    worktree = data.path() / "wt-1";
    repo.git({"worktree", "add", "-q", "-b", "mission-1", worktree.string(), "develop"});
    write_file(worktree / "feature.txt", "feature\n");
    git_ok(worktree, {"add", "-A"});
    git_ok(worktree, {"commit", "-q", "-m", "feat: add the feature"});
    hub::Mission m = plain_mission(1, "running");
    m.title = "Add the feature";
    m.directory = worktree.string();
    m.branch = "mission-1";
    m.base_branch = "develop";
    m.finished = true;
    hub::Criterion c = criterion(1, "It builds");
    c.check = "true";
    m.criteria = {c};
    store(m);
  }
  // A failed save is recorded as a test failure but does not stop the test; the caller then gets
  // an empty mission.
  hub::Mission store(hub::Mission m) {
    auto saved = hub::save_mission(hub.hub_folder, std::move(m));
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(hub::Mission{});
  }
  // Dereferences the result unchecked, so mission 1 must already be stored and readable.
  hub::Mission mission() { return *hub::read_mission_file(hub.hub_folder, 1); }
  // Reads the mission from disk, lets f edit it in place and saves it, so fields that f leaves
  // alone keep what an earlier merge wrote.
  template <typename F>
  void change(F f) {
    hub::Mission m = mission();
    f(m);
    store(m);
  }
  // Commits a file on develop from the project folder, which stays on main.
  void commit_on_develop(const std::string& rel, const std::string& text) {
    // Git refuses to check out a branch that another worktree holds, so this works only while
    // develop is checked out nowhere else.
    repo.git({"checkout", "-q", "develop"});
    repo.write(rel, text);
    repo.commit_all("on develop: " + rel);
    repo.git({"checkout", "-q", "main"});
  }
  // The cut to 40 characters drops the newline git prints, so the result compares equal to a bare
  // commit hash.
  std::string develop() { return repo.git({"rev-parse", "develop"}).substr(0, 40); }
  // Any other outcome gives a fixed placeholder, so a comparison with an expected refusal fails
  // readably instead of throwing.
  std::string text_of(const MergeOutcome& outcome) {
    if (auto* n = std::get_if<NotMerged>(&outcome)) return n->text;
    return "<not a refusal>";
  }
};

TEST_F(MergeMissionTest, AFinishedMissionLandsInItsBaseBranchWithItsLeftWork) {
  // Left uncommitted on purpose: the merge itself has to commit it.
  write_file(worktree / "left.txt", "left behind\n");
  std::string before = develop();
  MergeOutcome outcome = merge_one_mission(hub, 1, after_merge);
  auto* merged = std::get_if<Merged>(&outcome);
  ASSERT_TRUE(merged) << text_of(outcome);
  EXPECT_EQ(merged->commit, develop());
  // The first parent is the old tip of develop, which shows a real merge commit. After a
  // fast-forward it would be a commit of mission-1 instead.
  EXPECT_EQ(repo.git({"rev-parse", "develop^1"}).substr(0, 40), before);
  EXPECT_EQ(after_merge_runs, 1);
  // The left-over file was committed on the branch first and so landed too.
  EXPECT_EQ(repo.git({"show", "develop:left.txt"}), "left behind\n");
  std::string subject = repo.git({"log", "-1", "--format=%s", "develop"});
  // The mission's board card gives the ticket; its title is the first acceptable one.
  EXPECT_EQ(subject, fmt::format("[{}] Merge mission 1: Add the feature\n", *hub::issue_ticket_key(hub.hub_folder, 1)));

  hub::Mission m = mission();
  EXPECT_EQ(m.status, "merged");
  for (const char* key : {"cleanupPid", "cleanupAt", "mergedCommit"}) EXPECT_FALSE(m.extra.contains(key)) << key;
  EXPECT_NE(log_text().find("1 merged into 'develop' as " + merged->commit.substr(0, 8)), std::string::npos);
}

// One mission is refused for several reasons in turn. Each change lifts the previous obstacle
// before adding the next, so the expected text can come only from the new one.
TEST_F(MergeMissionTest, MissionsThatCannotMergeAreRefusedWithTheirReason) {
  EXPECT_EQ(text_of(merge_one_mission(hub, 9, after_merge)), "There is no mission 9.");
  change([](hub::Mission& m) { m.paused = true; });
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "This mission is paused. Resume it first.");
  change([](hub::Mission& m) {
    // Both fields are emptied, not set to false: the pause must go, or its refusal would be the
    // one returned again.
    m.paused.reset();
    m.finished.reset();
  });
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "The mission has not finished with every check passed.");
  EXPECT_NE(log_text().find("1 not merged: it is 'running' and not finished"), std::string::npos);
  change([](hub::Mission& m) {
    m.finished = true;
    m.branch.reset();
  });
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "The mission has no branch of its own.");
  EXPECT_EQ(after_merge_runs, 0);
}

TEST_F(MergeMissionTest, AMainBaseIsNeverMergedInto) {
  change([](hub::Mission& m) { m.base_branch = "main"; });
  // The project folder stays on main, so its HEAD is also the tip of main.
  std::string main_before = repo.head();
  std::string text = text_of(merge_one_mission(hub, 1, after_merge));
  EXPECT_EQ(text, "'main' is protected: it moves only by 'brindlemor-work to main' or by hand.");
  // The refusal is kept in the mission file too, word for word as returned.
  EXPECT_EQ(mission().blocked, text);
  EXPECT_EQ(repo.head(), main_before);
}

TEST_F(MergeMissionTest, ABaseBranchThatExistsNowhereBlocksTheMission) {
  change([](hub::Mission& m) { m.base_branch = "nope"; });
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "Git operation failed: There is no branch 'nope'.");
  EXPECT_EQ(mission().blocked, "Git operation failed: There is no branch 'nope'.");
  // The first blocked attempt is counted as 1.
  EXPECT_EQ(*mission().extra.find("blockedTries"), 1);
}

TEST_F(MergeMissionTest, ABusyMergeLockDefersTheMerge) {
  // The result is kept in a variable so that the lock is still held while the merge below runs.
  auto held = mission::take_merge_lock(repo.path(), "another merge");
  ASSERT_TRUE(std::holds_alternative<mission::MergeLockHeld>(held));
  std::string before = develop();
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "Git is busy. The merge will be retried automatically.");
  // A deferral is told apart from a block by this record; its kind names the cause, here the lock.
  EXPECT_EQ(mission().extra.find("deferKind")->at("kind"), "lock");
  EXPECT_EQ(develop(), before);
}

TEST_F(MergeMissionTest, AMergeWaitsOnceForChecksThatStillRun) {
  change([](hub::Mission& m) {
    m.criteria.push_back(criterion(2, "Tests"));
    m.criteria.back().check = "make test";
    m.criteria.push_back(criterion(3, "Lint"));
    m.criteria.back().check = "make lint";
    // The process id is the test's own, so it is certainly alive, and the start time is now; both
    // make the grading count as live. The total of 5 is independent of the three criteria stored
    // here and appears only in the log's "2 of 5".
    m.extra.set("grading", Json{{"pid", ::getpid()}, {"since", hub::mission_time_now()}, {"total", 5}, {"pending", {2, 3}}});
  });
  MergeOutcome first = merge_one_mission(hub, 1, after_merge);
  ASSERT_TRUE(std::holds_alternative<ChecksRunning>(first));
  EXPECT_EQ(std::get<ChecksRunning>(first).pending, (std::vector<std::int64_t>{2, 3}));
  // The first request is remembered in the mission file. Both calls pass the same arguments, so
  // the second can differ only through saved state.
  EXPECT_TRUE(mission().extra.contains("mergeAsked"));
  EXPECT_NE(log_text().find("1 merge pressed while 2 of 5 check(s) still run: waits for them and merges when they "
                            "pass:  criterion 2 (make test);  criterion 3 (make lint)"),
            std::string::npos);

  MergeOutcome second = merge_one_mission(hub, 1, after_merge);
  EXPECT_TRUE(std::holds_alternative<Merged>(second)) << text_of(second);
  EXPECT_NE(log_text().find("1 merge pressed again while checks run: merging now"), std::string::npos);
}

// The two cases each break one condition: first a live process with a start time 2200 back, then a
// fresh start time with process id 0. Either is enough for the grading to be ignored.
TEST_F(MergeMissionTest, StaleOrDeadGradingDoesNotHoldTheMergeBack) {
  change([](hub::Mission& m) {
    m.extra.set("grading", Json{{"pid", ::getpid()}, {"since", hub::mission_time_now() - 2200}, {"pending", {1}}});
  });
  EXPECT_FALSE(live_grading_of(mission()));
  change([](hub::Mission& m) { m.extra.set("grading", Json{{"pid", 0}, {"since", hub::mission_time_now()}, {"pending", {1}}}); });
  EXPECT_FALSE(live_grading_of(mission()));
}

// The same mission, but approved at a known commit: a signed marker ties mission 1 to the
// worktree's HEAD, so later edits or commits no longer match it.
class GradedMergeTest : public MergeMissionTest {
 protected:
  // Being a member, it is set before SetUp runs and stays in force for the whole test.
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};
  void SetUp() override {
    MergeMissionTest::SetUp();
    // Must come before signing: a key cached by an earlier test could otherwise be used for this
    // test's marker.
    mission::reset_check_pass_key_cache_for_testing();
    std::string head = git_ok(worktree, {"rev-parse", "HEAD"}).substr(0, 40);
    change([&](hub::Mission& m) {
      m.graded = true;
      m.extra.set("gradedHead", *signed_graded_head(1, head));
    });
  }
};

TEST_F(GradedMergeTest, TheGradedCommitMerges) {
  EXPECT_TRUE(std::holds_alternative<Merged>(merge_one_mission(hub, 1, after_merge)));
}

TEST_F(GradedMergeTest, WorkChangedAfterGradingGoesBackToGrading) {
  // Ten untracked files exceed what the message lists: f0 to f7 are named, and the other two
  // become "(+2 more)".
  for (int i = 0; i < 10; ++i) write_file(worktree / fmt::format("f{}.txt", i), "x");
  std::string before = develop();
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "Git is busy. The merge will be retried automatically.");
  hub::Mission m = mission();
  // The old approval is withdrawn together with its marker, so the changed work cannot merge on
  // it.
  EXPECT_FALSE(m.graded);
  EXPECT_FALSE(m.extra.contains("gradedHead"));
  std::string why = m.extra.find("deferKind")->at("why").get<std::string>();
  EXPECT_TRUE(why.starts_with("Worktree changed after grading (?? f0.txt, ?? f1.txt")) << why;
  EXPECT_TRUE(why.ends_with(", ?? f7.txt (+2 more)); re-grading required.")) << why;
  EXPECT_EQ(develop(), before);
}

TEST_F(GradedMergeTest, AHeadThatMovedAfterGradingGoesBackToGradingUnlessUngraded) {
  // Here the change is committed, so the worktree is clean and only the moved HEAD can reveal it.
  write_file(worktree / "late.txt", "late\n");
  git_ok(worktree, {"add", "-A"});
  git_ok(worktree, {"commit", "-q", "-m", "late change"});
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "Git is busy. The merge will be retried automatically.");
  EXPECT_EQ(mission().extra.find("deferKind")->at("why"), "Worktree HEAD changed after grading; re-grading required.");
  EXPECT_NE(log_text().find("does not match graded SHA Some(\""), std::string::npos);

  // Approval is set again without a new signed commit, so it is the ungraded flag that lets the
  // moved HEAD through.
  change([](hub::Mission& m) {
    m.graded = true;
    m.extra.set("ungraded", true);
  });
  EXPECT_TRUE(std::holds_alternative<Merged>(merge_one_mission(hub, 1, after_merge)));
}

TEST_F(GradedMergeTest, AFailingMergedTreeCheckTakesTheMergeBack) {
  // The script is committed on develop only, so the mission's own branch lacks it and it is
  // present only in the base and the merged tree.
  commit_on_develop(".brindlemor/merged-check.sh", "echo \"broken by $BRINDLEMOR_MERGED_BRANCH\"\nexit 1\n");
  std::string before = develop();

  MergeOutcome outcome = merge_one_mission(hub, 1, after_merge);
  auto* failed = std::get_if<MergedCheckFailed>(&outcome);
  ASSERT_TRUE(failed) << text_of(outcome);
  // The script sees the mission's branch name in its environment, and the newline that echo adds
  // is trimmed from the output.
  EXPECT_EQ(failed->output, "broken by mission-1");
  EXPECT_EQ(develop(), before);
  EXPECT_EQ(after_merge_runs, 0);
  hub::Mission m = mission();
  EXPECT_EQ(m.status, "running");
  // finished is an optional, so this expects it to be empty: the mission has to finish again
  // before it can merge.
  EXPECT_FALSE(m.finished);
  EXPECT_EQ(m.graded, false);
  EXPECT_EQ(m.blocked, "broken by mission-1");
  EXPECT_EQ(*m.extra.find("mergedCheckFailed"), true);
  for (const char* key : {"mergedCommit", "cleanupPid", "cleanupAt"}) EXPECT_FALSE(m.extra.contains(key)) << key;
}

TEST_F(GradedMergeTest, ASignedSkipMarkerSkipsTheCheckOnce) {
  // A check that can only fail: if it ran, the merge would be taken back, so a Merged outcome
  // shows that it was skipped.
  commit_on_develop(".brindlemor/merged-check.sh", "exit 1\n");
  auto key = *mission::load_check_pass_key();
  change([&](hub::Mission& m) {
    // The signature covers the branch name under a context of its own.
    m.extra.set("skipMergedCheck", mission::sign_marker(key, mission::marker_context::skip_merged_check, "mission-1"));
  });
  MergeOutcome outcome = merge_one_mission(hub, 1, after_merge);
  EXPECT_TRUE(std::holds_alternative<Merged>(outcome)) << text_of(outcome);
  // The marker is used up by the merge, so it cannot skip a later check.
  EXPECT_FALSE(mission().extra.contains("skipMergedCheck"));
  EXPECT_NE(log_text().find("1 merged without the merged-tree check in 'develop': it could not start 3 times in a row"),
            std::string::npos);
}

TEST_F(MergeMissionTest, AClashIsHandedToTheMissionsAgent) {
  // Both branches add feature.txt with different text and no common ancestor version, which git
  // cannot merge by itself.
  commit_on_develop("feature.txt", "the base's own feature\n");
  std::string before = develop();
  MergeOutcome outcome = merge_one_mission(hub, 1, after_merge);
  auto* clashes = std::get_if<Clashes>(&outcome);
  ASSERT_TRUE(clashes) << text_of(outcome);
  EXPECT_EQ(clashes->files, (std::vector<std::string>{"feature.txt"}));
  hub::Mission m = mission();
  EXPECT_EQ(m.conflict, true);
  EXPECT_EQ(m.status, "running");
  // Unlike a failed merged-tree check, a clash leaves finished set; the conflict flag carries the
  // news.
  EXPECT_EQ(m.finished, true);
  EXPECT_EQ(develop(), before);
  EXPECT_NE(log_text().find("1 not merged: mission-1 clashes with 'develop' in feature.txt: marked for its agent"),
            std::string::npos);
}

TEST(MergeCommitMessage, TakesTheFirstAcceptableTitle) {
  // The empty title is passed over, "feat: Add login" is taken without its prefix, and "x" is
  // never needed.
  EXPECT_EQ(merge_commit_message(std::string("ABC-3"), 3, {"", "feat: Add login", "x"}),
            "[ABC-3] Merge mission 3: Add login");
  // Neither title is acceptable, so a fixed phrase stands in; without a ticket key the bracketed
  // part is left out as well.
  EXPECT_EQ(merge_commit_message(std::nullopt, 4, {"Merge branch x", "로그인"}), "Merge mission 4: the mission's work");
}

}  // namespace
}  // namespace bm::mission

namespace bm::mission {
namespace {

TEST_F(MergeMissionTest, UncommittedBaseWorkOnTheSameLinesBlocksTheMerge) {
  fs::path base = data.path() / "develop-checkout";
  // develop now has a checkout of its own, so merging into it would have to update files a user
  // may be editing.
  repo.git({"worktree", "add", "-q", base.string(), "develop"});
  change([&](hub::Mission& m) { m.base_directory = base.string(); });
  // README is edited on both sides without a commit: the mission's edit is to be merged, the
  // user's edit is in its way.
  write_file(worktree / "README", "mission's readme\n");
  write_file(base / "README", "the user's fresh edit\n");
  std::string before = develop();
  std::string text = text_of(merge_one_mission(hub, 1, after_merge));
  EXPECT_EQ(text, fmt::format("Uncommitted work in {} changes the same lines as mission-1 in README. Commit those "
                              "changes and merge again.",
                              base.string()));
  hub::Mission m = mission();
  EXPECT_EQ(m.blocked, text);
  EXPECT_EQ(m.extra.find("leftWork")->dump(), Json({{"folder", base.string()}, {"files", {"README"}}}).dump());
  // The user's edit must survive the refusal untouched.
  EXPECT_EQ(read_file(base / "README"), "the user's fresh edit\n");
  EXPECT_EQ(develop(), before);
}

TEST_F(GradedMergeTest, AMergedTreeCheckThatCannotFinishIsRolledBackAndDeferred) {
  commit_on_develop(".brindlemor/merged-check.sh", "sleep 20\n");
  // The script sleeps for 20 seconds against a limit of 1, so the check is cut off without a
  // verdict.
  hub.merged_check_limit = std::chrono::seconds(1);
  std::string before = develop();
  EXPECT_EQ(text_of(merge_one_mission(hub, 1, after_merge)), "Git is busy. The merge will be retried automatically.");
  EXPECT_EQ(develop(), before);
  hub::Mission m = mission();
  EXPECT_EQ(m.extra.find("deferKind")->at("kind"), "infra");
  // No verdict is not a failure: the mission stays finished and can be retried, whereas a failing
  // check clears this field.
  EXPECT_EQ(m.finished, true);
  EXPECT_FALSE(m.extra.contains("mergedCommit"));
  EXPECT_EQ(after_merge_runs, 0);
  EXPECT_NE(log_text().find("1 merged-tree check hit an infrastructure error in 'develop'"), std::string::npos);
}

}  // namespace
}  // namespace bm::mission
