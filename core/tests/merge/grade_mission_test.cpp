/*
 * Runs whole gradings of mission 1 in a real worktree and compares the returned pass or error with
 * what the mission file, the log and the worktree show afterwards. A grading commits work left in
 * the worktree, runs the criteria's checks beside the visual grade, and signs the head it passed
 * if the tree did not move meanwhile. Checks are real shell commands, so the tests let them touch
 * marker files, and a marker's presence or absence tells whether a command ran. Stale marks are
 * often planted first to show that a grading clears them.
 */
#include "merge/grade_mission.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/merge_wait.h"
#include "mission/checks/signed_markers.h"
#include "mission_worktree_fixture.h"
#include "reliability/grading_owner.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::merge {
namespace {

using namespace testing;

// Mission 1 finished in its own worktree on "mission-1", graded with the user's grading on.
class GradeMissionTest : public MissionWorktreeTest {
 public:
  // Turns grading on for every test here; a test that wants it off sets the variable again for its
  // own scope.
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};
  // Lives outside the worktree, so marker files never show up as uncommitted work or as a change
  // made during grading.
  bm::testing::TempDir marks{"grade-marks"};

  void SetUp() override {
    MissionWorktreeTest::SetUp();
    // Only the free-pass case wants checks tried on the base commit.
    write_file(data.path() / "base-trust", "off\n");
  }
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  // Loads, changes and saves the mission in one go, so changes made on disk since the last call
  // are kept.
  void edit(const std::function<void(hub::Mission&)>& change) {
    auto m = stored();
    change(m);
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  // Replaces the criteria with fresh ones numbered from 1, which also drops earlier results. An
  // empty string makes a criterion without a check command.
  void set_checks(std::initializer_list<std::string> checks) {
    edit([&](hub::Mission& m) {
      m.criteria.clear();
      std::int64_t id = 1;
      for (const auto& check : checks) {
        hub::Criterion c;
        c.id = id++;
        c.text = fmt::format("criterion number {}", c.id);
        if (!check.empty()) c.check = check;
        m.criteria.push_back(c);
      }
    });
  }
  // The probe script, with a UI file changed by the mission unless told otherwise.
  void visual_script(std::string_view body, bool ui_change = true) {
    on_mission(".brindlemor/visual-grade.sh", body);
    if (ui_change) on_mission("web/app.tsx", "export const App = () => null;\n");
  }
  // Commits everything in the worktree, including files a test left there earlier. The text must
  // differ from what is committed, because git refuses a commit without changes.
  void on_mission(std::string_view file, std::string_view text) {
    write_file(worktree / file, text);
    git_ok(worktree, {"add", "-A"});
    git_ok(worktree, {"commit", "-qm", "mission work"});
  }
  std::string mark(std::string_view name) { return (marks / name).string(); }
  std::expected<GradedMission, std::string> grade() { return grade_mission(hub, 1); }
};

TEST_F(GradeMissionTest, GradingOffMarksTheMissionUngradedAndPassesWithoutRunningAnything) {
  bm::testing::ScopedEnv off("BRINDLEMOR_APPROVAL", "ask");
  // The second criterion has no check, yet the log line below still counts it among the 2.
  set_checks({fmt::format("touch {}", mark("ran")), ""});
  // Old results are planted so that the test can see them wiped: an ungraded mission must not keep
  // a verdict from an earlier grading.
  edit([](hub::Mission& m) {
    m.criteria[0].passed = false;
    m.criteria[0].output = "old failure";
    m.extra.set("visualGrade", "old look");
  });
  write_file(worktree / "left.txt", "not committed\n");
  auto before = git::testing::log_text();
  auto graded = grade();
  ASSERT_TRUE(graded) << graded.error();
  EXPECT_TRUE(graded->passed);
  auto m = stored();
  for (const auto& c : m.criteria) {
    EXPECT_EQ(c.passed, std::nullopt);
    EXPECT_EQ(c.output, std::nullopt);
  }
  EXPECT_EQ(m.extra.find("ungraded")->dump(), "true");
  EXPECT_FALSE(m.extra.contains("visualGrade"));
  EXPECT_FALSE(m.extra.contains("grading"));
  EXPECT_FALSE(fs::exists(mark("ran")));
  EXPECT_FALSE(git_ok(worktree, {"status", "--porcelain"}).empty());  // nothing committed
  EXPECT_NE(log_since(before).find("1 not graded: the user has not turned grading on, so its 2 criteria's checks "
                                   "were not run"),
            std::string::npos);
}

TEST_F(GradeMissionTest, ACleanPassCommitsTheLeftWorkRunsChecksBesideTheVisualGradeAndSignsTheHead) {
  // Each side waits for the other to have started: only a run side by side passes both.
  auto waits_for = [&](std::string_view mine, std::string_view theirs) {
    // Gives up after 100 rounds of 0.05 s, about 5 seconds. Run one after the other, the first
    // would time out and fail, because its partner's marker could not exist yet.
    return fmt::format("touch {}; i=0; while [ ! -f {} ]; do i=$((i+1)); [ $i -gt 100 ] && exit 1; sleep 0.05; done",
                       mark(mine), mark(theirs));
  };
  visual_script(waits_for("visual", "check") + "\n");
  set_checks({waits_for("check", "visual"), "test -f left.txt"});
  edit([](hub::Mission& m) {
    m.extra.set("ungraded", true);
    m.extra.set("gradeDrift", "old drift");
  });
  // Left uncommitted on purpose. The second check needs the file, and the clean status afterwards
  // shows that grading committed it.
  write_file(worktree / "left.txt", "left by its agent\n");
  auto graded = grade();
  ASSERT_TRUE(graded) << graded.error() << git::testing::log_text();
  EXPECT_TRUE(graded->passed) << git::testing::log_text();
  EXPECT_TRUE(git_ok(worktree, {"status", "--porcelain"}).empty());
  auto m = stored();
  EXPECT_EQ(m.criteria[0].passed, true);
  EXPECT_EQ(m.criteria[1].passed, true);
  for (auto key : {"grading", "mergeAsked", "ungraded", "gradeDrift", "visualGrade"})
    EXPECT_FALSE(m.extra.contains(key)) << key;
  // The head is read after grading, so the signature has to cover the commit that took in
  // left.txt, not the head before it.
  EXPECT_EQ(mission::graded_head_of(1, m.extra.find("gradedHead")), worktree_head());
}

TEST_F(GradeMissionTest, ACutOfTheGradingStopsTheChecksAndTheVisualGradeAlike) {
  // The "survived" marker is written only if the command gets past its 30 second sleep, so a cut
  // in time leaves "started" alone.
  auto lingers = [&](std::string_view name) {
    return fmt::format("touch {}; sleep 30; touch {}", mark(std::string(name) + "-started"),
                       mark(std::string(name) + "-survived"));
  };
  visual_script(lingers("visual") + "\n");
  set_checks({lingers("check")});
  auto owner = std::make_shared<reliability::GradingOwner>();
  // Opened on the thread that calls grade(), so the grading runs under the owner the other thread
  // will cut.
  reliability::GradingOwner::Scope scope(owner);
  std::jthread watchdog([&] {
    // Waits for both commands to be running, for at most 400 x 25 ms = 10 seconds, and then cuts
    // either way. The ASSERT on the two markers below catches a cut that came too early.
    for (int i = 0; i < 400 && !(fs::exists(mark("visual-started")) && fs::exists(mark("check-started"))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    reliability::cut_owner(owner);
  });
  auto graded = grade();
  watchdog.join();
  ASSERT_TRUE(fs::exists(mark("visual-started")) && fs::exists(mark("check-started")));
  // A cut is not an error: the grading still returns a result, only one that did not pass.
  ASSERT_TRUE(graded) << graded.error();
  EXPECT_FALSE(graded->passed);
  EXPECT_FALSE(fs::exists(mark("visual-survived")));
  EXPECT_FALSE(fs::exists(mark("check-survived")));
}

TEST_F(GradeMissionTest, CriteriaChangedWhileCheckedDropTheResultsAndRefuse) {
  // The first check edits the mission file itself, which stands in for someone changing criteria
  // during the run. The part it changes is a shell comment, so the second check would pass either
  // way.
  auto file = hub::mission_file_path(hub.hub_folder, 1).string();
    // The pattern does not match its own command, only the other criterion's check.
  set_checks({fmt::format("sed -i 's/marker-tw[o]/marker-three/' {}", file), "true # marker-two"});
  auto before = git::testing::log_text();
  auto graded = grade();
  ASSERT_FALSE(graded);
  EXPECT_EQ(graded.error(), "The criteria changed while they were checked.");
  EXPECT_NE(log_since(before).find("1 criteria changed while they were checked: results dropped"), std::string::npos);
  auto m = stored();
  EXPECT_FALSE(m.extra.contains("grading"));
  // The results are not stored against criteria they were not measured on, while the edit made
  // during the run survives in the next line.
  EXPECT_EQ(m.criteria[0].passed, std::nullopt);
  EXPECT_EQ(m.criteria[1].check, "true # marker-three") << log_since(before);
}

TEST_F(GradeMissionTest, AWorktreeThatMovedDuringGradingRefusesThePass) {
  struct Case {
    const char* name;
    std::function<std::string()> check;  // what the check does to the worktree
    // A function rather than a text, because the hash of a commit made by the check is known only
    // after the run.
    std::function<std::string(const std::string& before, const std::string& after)> reason;
  };
  std::vector<std::string> dirty;
  // Written the way `git status --porcelain` lists untracked files, with padded numbers so that
  // the order by name matches the order by number.
  for (int i = 1; i <= 11; ++i) dirty.push_back(fmt::format("?? d{:02}.txt", i));
  auto listed = [&](std::size_t n) {
    return git::join_texts(std::vector<std::string>(dirty.begin(), dirty.begin() + static_cast<long>(n)), ", ");
  };
  // The fingerprint case has to stay last: it changes a git setting that neither the reset nor the
  // clean below undoes, and later cases would then have their new files hidden from status.
  Case cases[] = {
      {"commit",
       [] { return std::string("echo more >> app.txt && git commit -qam more"); },
       [](const std::string& b, const std::string& a) {
         return fmt::format("Working tree changed during grading (HEAD changed ({} -> {}))", b, a);
       }},
      {"eleven dirty files",
       [] { return std::string("for i in 01 02 03 04 05 06 07 08 09 10 11; do touch d$i.txt; done"); },
       [&](const std::string&, const std::string&) {
         // Eleven files are dirty and eight are named, which leaves "+3 more".
         return fmt::format("Working tree changed during grading (dirty files: {} (+3 more))", listed(8));
       }},
      {"head and dirty",
       [] { return std::string("echo more >> app.txt && git commit -qam more && touch d01.txt"); },
       [&](const std::string& b, const std::string& a) {
         return fmt::format("Working tree changed during grading (HEAD changed ({} -> {}); dirty files: {})", b, a,
                            listed(1));
       }},
      {"fingerprint only",
       // Status no longer lists new files; the code read for the fingerprint still holds them.
       [] { return std::string("git config status.showUntrackedFiles no && touch hidden.txt"); },
       [](const std::string&, const std::string&) {
         return std::string("Working tree changed during grading (working tree fingerprint changed)");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Throws away what the previous case left in the tree. Commits made by earlier cases stay, so
    // each case starts from the newest head.
    git_ok(worktree, {"reset", "-q", "--hard", "HEAD"});
    git_ok(worktree, {"clean", "-qfd"});
    set_checks({c.check()});
    // A signature from an earlier pass must not survive a refused one, or the changed tree could
    // still look graded.
    edit([](hub::Mission& m) { m.extra.set("gradedHead", "stale"); });
    auto head_before = worktree_head();
    auto before = git::testing::log_text();
    auto graded = grade();
    ASSERT_TRUE(graded) << graded.error();
    EXPECT_FALSE(graded->passed);
    // Built after grading, so the second argument is the head that the check may have moved.
    auto reason = c.reason(head_before, worktree_head());
    auto m = stored();
    EXPECT_EQ(m.extra.find("gradeDrift")->get<std::string>(), reason);
    EXPECT_FALSE(m.extra.contains("gradedHead"));
    EXPECT_EQ(m.criteria[0].passed, true);  // the check itself passed
    EXPECT_NE(log_since(before).find("1 working tree changed during grading (head " + head_before + " -> "),
              std::string::npos);
    EXPECT_NE(log_since(before).find("); refusing pass: " + reason), std::string::npos) << log_since(before);
  }
}

TEST_F(GradeMissionTest, AFailingVisualGradeFailsPassingChecksWithoutADriftCheck) {
  // The script also drops an untracked file, which would be reported as drift if the tree were
  // compared after a failed visual grade.
  visual_script("echo 'overlap: the header covers the menu'\ntouch stray.txt\nexit 1\n");
  set_checks({"true"});
  auto before = git::testing::log_text();
  auto graded = grade();
  ASSERT_TRUE(graded) << graded.error();
  EXPECT_FALSE(graded->passed);
  auto m = stored();
  EXPECT_EQ(m.criteria[0].passed, true);
  auto visual = m.extra.find("visualGrade");
  ASSERT_TRUE(visual);
  EXPECT_NE(visual->get<std::string>().find("overlap: the header covers the menu"), std::string::npos);
  EXPECT_FALSE(m.extra.contains("gradeDrift"));  // the stray file did not count
  EXPECT_NE(log_since(before).find("1 visual grade failed: the findings go back to its agent, not to the user"),
            std::string::npos);
}

TEST_F(GradeMissionTest, AFindingOfTheVisualGradeFailsTheMissionWhileItsChecksPass) {
  // The script exits with 0, so the line it adds to the visual log is the only thing that can fail
  // the mission.
  visual_script(
      "echo '2026-12-27 10:00:00 4242 visual: overflow: the sidebar spills past the window' >> "
      "\"$BRINDLEMOR_VISUAL_LOG\"\nexit 0\n");
  set_checks({"true", "test -f web/app.tsx"});
  auto graded = grade();
  ASSERT_TRUE(graded) << graded.error();
  EXPECT_FALSE(graded->passed);
  auto m = stored();
  EXPECT_EQ(m.criteria[0].passed, true);
  EXPECT_EQ(m.criteria[1].passed, true);
  // The stored words keep the finding but not the time, number and "visual:" in front of it, and
  // they name the changed UI file so that the agent knows where to look.
  EXPECT_EQ(m.extra.find("visualGrade")->get<std::string>(),
            "Visual grade failed for the UI files you changed (web/app.tsx) | layout, 1 problem(s): overflow: the "
            "sidebar spills past the window | fix them and run `sh .brindlemor/visual-grade.sh` yourself; it prints "
            "the same findings");
  EXPECT_FALSE(m.extra.contains("gradedHead"));

  // Fixed by its agent, the next grading passes and takes the mark away.
  visual_script("exit 0\n", false);
  // The text differs from the first version, so there is something to commit. The script above was
  // written without its own UI change, since committing the same app.tsx again would have changed
  // nothing.
  on_mission("web/app.tsx", "export const App = () => 'fixed';\n");
  graded = grade();
  ASSERT_TRUE(graded) << graded.error();
  EXPECT_TRUE(graded->passed) << git::testing::log_text();
  EXPECT_FALSE(stored().extra.contains("visualGrade"));
}

TEST_F(GradeMissionTest, WithoutAChangedUiFileTheVisualGradeIsSkippedAndHoldsNothingBack) {
  // The probe would leave a marker and fail if it ran, so both the pass and the missing marker
  // show that it was skipped.
  visual_script(fmt::format("touch {}\nexit 1\n", mark("probe-ran")), false);
  on_mission("code.c", "int a = 4;\n");
  set_checks({"true"});
  // A skipped visual grade must still clear the finding of an earlier one, or the mission would
  // keep a complaint that no longer applies.
  edit([](hub::Mission& m) { m.extra.set("visualGrade", "old look"); });
  auto before = git::testing::log_text();
  auto graded = grade();
  ASSERT_TRUE(graded) << graded.error();
  EXPECT_TRUE(graded->passed) << log_since(before);
  EXPECT_FALSE(stored().extra.contains("visualGrade"));
  EXPECT_FALSE(fs::exists(mark("probe-ran")));
  EXPECT_NE(log_since(before).find("1 visual grade skipped: no UI file changed"), std::string::npos);
}

TEST_F(GradeMissionTest, ACommitHookRefusalEndsTheRunWithTheHooksWordsAndNoGradingMark) {
  refuse_commits_with("lint: tabs found");
  set_checks({fmt::format("touch {}", mark("ran"))});
  // Gives the grading something to commit; on a clean tree the hook would have no commit to
  // refuse.
  write_file(worktree / "app.txt", "changed\n");
  auto graded = grade();
  ASSERT_FALSE(graded);
  EXPECT_TRUE(graded.error().starts_with("Could not commit mission work: a commit hook refused it:\n")) << graded.error();
  EXPECT_NE(graded.error().find("lint: tabs found"), std::string::npos);
  EXPECT_FALSE(stored().extra.contains("grading"));
  // The commit comes before the checks, so a refused one means that no check has run.
  EXPECT_FALSE(fs::exists(mark("ran")));
}

TEST_F(GradeMissionTest, AMissionInTheMainCheckoutIsGradedWithoutCommitOrDriftCheck) {
  struct Case {
    const char* name;
    bool in_project;
  } cases[] = {{"worktree is the project folder", true}, {"no branch", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves an untracked file behind, which in a mission's own worktree would count as drift and
    // refuse the pass.
    set_checks({"touch unrelated.txt"});
    edit([&](hub::Mission& m) {
      m.directory = (c.in_project ? repo.path() : worktree).string();
      // The second case keeps the separate worktree and only loses its branch; either condition
      // alone is enough to leave out the commit and the comparison.
      if (!c.in_project) m.branch.reset();
      m.extra.set("gradedHead", "stale");
      m.extra.set("gradeDrift", "stale");
    });
    auto graded = grade();
    ASSERT_TRUE(graded) << graded.error();
    EXPECT_TRUE(graded->passed);
    auto m = stored();
    // Old marks go even though no comparison is made, so a signature from before cannot vouch for
    // this run.
    EXPECT_FALSE(m.extra.contains("gradedHead"));
    EXPECT_FALSE(m.extra.contains("gradeDrift"));
    fs::path folder = c.in_project ? repo.path() : worktree;
    EXPECT_NE(git_ok(folder, {"status", "--porcelain"}).find("unrelated.txt"), std::string::npos);  // not committed
  }
}

TEST_F(GradeMissionTest, AMissingMissionOrWorktreeIsRefusedAndNothingIsWritten) {
  auto m = mission::testing::plain_mission(2, "running");
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  auto file = hub::mission_file_path(hub.hub_folder, 2);
  // The whole file is compared before and after, so even a mark that was set and not removed would
  // show.
  auto before = git::testing::read_file(file);
  EXPECT_EQ(grade_mission(hub, 9).error(), "There is no mission 9.");
  EXPECT_EQ(grade_mission(hub, 2).error(), "Mission 2 has no worktree yet.");
  EXPECT_EQ(git::testing::read_file(file), before);
}

TEST_F(GradeMissionTest, ACheckThatAlsoPassesOnTheBaseIsAFreePass) {
  // Takes away the switch that SetUp wrote, so that checks are tried on the base commit here.
  fs::remove(data.path() / "base-trust");
  on_mission("feature.txt", "done\n");
  // app.txt is already there on the base, so its check proves nothing about the mission and is
  // marked failed. feature.txt arrives with the mission, so its check fails on the base and
  // counts.
  set_checks({"test -f app.txt", "test -f feature.txt"});
  auto graded = grade();
  ASSERT_TRUE(graded) << graded.error();
  EXPECT_FALSE(graded->passed);
  auto m = stored();
  EXPECT_EQ(m.criteria[0].passed, false);
  EXPECT_TRUE(m.criteria[0].output.value_or("").starts_with("FREE PASS: "));
  EXPECT_EQ(m.criteria[1].passed, true);
}

TEST_F(GradeMissionTest, TheGradingGuardClearsALeakedMarkOnlyWhileArmed) {
  mark_grading_started(hub.hub_folder, 1, {1});
  // Added through a reload of the file, so the grading mark written just before stays beside it.
  edit([](hub::Mission& m) { m.extra.set("mergeAsked", 1.0); });
  { auto guard = grading_guard(hub.hub_folder, 1, true); guard.disarm(); }
  EXPECT_TRUE(stored().extra.contains("grading"));
  auto before = git::testing::log_text();
  { auto guard = grading_guard(hub.hub_folder, 1, true); }
  // This guard was still armed when its block ended, so its destructor removed both marks. The
  // disarmed one before it had left them alone, as a grading that ended normally would want.
  EXPECT_FALSE(stored().extra.contains("grading"));
  EXPECT_FALSE(stored().extra.contains("mergeAsked"));
  EXPECT_NE(log_since(before).find("1 stage: grading guard cleared leaked grading mark after unwind or early exit"),
            std::string::npos);
}

}  // namespace
}  // namespace bm::merge
