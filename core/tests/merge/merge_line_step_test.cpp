/*
 * Runs run_merge_line_step on mission 1 with scripted steps, several of which hang for real: they
 * claim the grading slot, start a sleeping child process and have the watchdog cut it. The cut is
 * given a time ahead of the clock, so no test waits for minutes to pass. The step then returns an
 * outcome picked by the test, in some cases after writing to the record. What the merge line makes
 * of it is read from the returned outcome, the stored mission and the log. The hungTries count in
 * the record decides between grading again and sending back.
 */
#include "merge/merge_line_step.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hub/mission_files.h"
#include "hub/mission_line.h"
#include "merge/hang_watchdog.h"
#include "merge/mission_alert.h"
#include "merge/mission_worktree_fixture.h"
#include "reliability/grading_owner.h"

namespace bm::merge {
namespace {

using namespace testing;

// What a dying step leaves behind, written after the watchdog cut it.
using Aftermath = std::function<void(hub::Mission&)>;

class MergeLineStepTest : public MissionWorktreeTest {
 public:
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};  // partial merges need grading on
  std::vector<std::string> partial_reasons;
  // Replaces the partial merge with one that notes its reason and fails. A mission that gets that
  // far leaves one entry in partial_reasons and still ends up stuck.
  LadderServices services() {
    LadderServices s = refusing_services();
    s.abort_partly = [this](const mission::Hub&, std::int64_t, std::string_view reason, std::string_view) {
      partial_reasons.emplace_back(reason);
      return std::expected<hub::Mission, std::string>(std::unexpected(std::string("nothing passes")));
    };
    return s;
  }
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  // The ASSERT leaves only this helper: after a failed save the calling test goes on, with the
  // failure recorded.
  void edit(const std::function<void(hub::Mission&)>& change) {
    auto m = stored();
    change(m);
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  // A missing alerts folder sets ec and gives 0, so a test may ask before an alert was ever
  // raised.
  std::size_t alerts() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(hub.hub_folder / "alerts", ec), end; !ec && it != end; it.increment(ec))
      n += it->path().filename().string().ends_with("-hung-grading-1.json");
    return n;
  }
  // Leaves a merge half done in the worktree, as a killed take-in of the base would.
  void leave_a_stale_merge() {
    // The two sides put a different fourth line after the same three, which git cannot settle
    // alone. The merge stops with a conflict, and git_try is used because that failure is wanted.
    on_mission("app.txt", "one\ntwo\nthree\nmine\n");
    on_main("app.txt", "one\ntwo\nthree\ntheirs\n");
    git_try(worktree, {"merge", "--no-edit", "main"});
    ASSERT_TRUE(merge_in_progress());
  }

  // A step that hangs at the stage with a check process, is cut by the watchdog after
  // `lasted`, and then writes what a dying step writes before it returns.
  MergeLineStep hung_step(std::string_view stage, std::chrono::seconds lasted, GradingOutcome returned,
                          Aftermath aftermath = {}) {
    // Copies the view and not its text, so the stage name must outlive the step.
    return [=, this]() -> GradingOutcome {
      auto slot = claim_grading_slot(hub, 1, std::chrono::seconds(1));
      EXPECT_TRUE(slot);
      set_grading_stage(hub, 1, stage);
      pid_t child = ::fork();
      // Parent and child both call setpgid because either may run first. Whichever wins, the child
      // leads its own group before it is registered; left in the test's group, a signal sent to
      // that group would reach the test too.
      if (child == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::setpgid(child, child);
      auto owned = reliability::register_pid(child);
      // Only the time handed to the watchdog moves: with `lasted` at 11 minutes, the stage set a
      // moment ago looks 11 minutes old. Exactly one grading must be found hung.
      EXPECT_EQ(cut_hung_gradings(hub.hub_folder, Clock::now() + lasted), 1u);
      int status = 0;
      // Blocks until the child is dead, so the aftermath is written strictly after the cut. Had
      // the cut missed it, the sleep would end by itself after 60 seconds and WIFSIGNALED would be
      // false.
      EXPECT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status));  // the cut killed the check
      EXPECT_TRUE(reliability::grading_cut_as_hung());
      if (aftermath) edit(aftermath);
      return returned;
    };
  }
  GradingOutcome run(const MergeLineStep& step) { return run_merge_line_step(hub, 1, step, services()); }
};

// One mission is cut three times. Rounds 1 and 2 give Deferred, with hungTries at 1 and 2 and the
// mission still in its line; the cut that brings the count to 3 finds both retries used and gives
// SentBack.
TEST_F(MergeLineStepTest, TwoCutsAreCleanedUpAndGradedAgainThenTheThirdGoesBackToItsAgent) {
  // Each dying step writes a refusal; each is dropped before the next round.
  auto refusal = [](hub::Mission& m) {
    m.blocked = "the merge lock was busy";
    m.extra.set("blockedAt", 5.0);
    m.extra.set("blockedTries", 1);
    m.extra.set("lastRefusal", "the merge lock was busy");
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Only the first round leaves a half-done merge, yet the abort line is expected in both, so
    // that log line does not depend on a merge being there.
    if (round == 1) leave_a_stale_merge();
    auto before = git::testing::log_text();
    auto outcome = run(hung_step(kStageTakingBase, std::chrono::minutes(11), GradingOutcome{Left{}}, refusal));
    auto log = log_since(before);
    EXPECT_TRUE(std::holds_alternative<Deferred>(outcome)) << outcome.index() << log;
    EXPECT_NE(log.find(fmt::format("merge line: PRO-1 cut at 'taking in the base' ended; graded again from the "
                                   "start next round (retry {}/2)",
                                   round)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("mission PRO-1: abort stale git state after cut at 'taking in the base'"),
              std::string::npos);
    EXPECT_NE(log.find("merge line: PRO-1 refusal written while its grading was cut dropped: the merge lock was "
                       "busy"),
              std::string::npos);
    EXPECT_FALSE(merge_in_progress());
    auto m = stored();
    EXPECT_EQ(m.extra.find("hungTries")->get<int>(), round);
    EXPECT_FALSE(m.blocked);
    for (auto key : {"blockedAt", "blockedTries", "lastRefusal"}) EXPECT_FALSE(m.extra.contains(key)) << key;
    EXPECT_TRUE(hub::mission_in_merge_line(m));
    EXPECT_EQ(alerts(), static_cast<std::size_t>(round));
    EXPECT_FALSE(cut_record(hub.hub_folder, 1));  // taken out by the step
  }

  // The third cut, at "checks" after 40 minutes: back to its agent for failed checks.
  auto before = git::testing::log_text();
  // No aftermath this time. The 40 minutes appear as "40 min" in the words for the agent and as
  // "40m00s" in the log, and the alerts of the first two cuts are gone afterwards.
  auto outcome = run(hung_step(kStageChecks, std::chrono::minutes(40), GradingOutcome{Left{}}));
  auto log = log_since(before);
  auto* sent = std::get_if<SentBack>(&outcome);
  ASSERT_TRUE(sent) << outcome.index() << log;
  EXPECT_NE(sent->words.find("40 min"), std::string::npos) << sent->words;
  EXPECT_NE(log.find("merge line: PRO-1 hung 3 times, last at 'checks' for 40m00s: sent back to its agent"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("1 sent back to its agent, round 1 (checks failed)"), std::string::npos) << log;
  auto m = stored();
  EXPECT_EQ(m.extra.find("hungTries")->get<int>(), 3);
  EXPECT_FALSE(m.finished);
  EXPECT_EQ(alerts(), 0u);
}

// The record decides what follows a third hang. With regrades at 3 and no handOff the mission is
// handed over; with handOff set it gets one partial merge and, as that fails, is stuck; with
// partialTried set as well it is stuck at once.
TEST_F(MergeLineStepTest, LaterHangsHandTheMissionToAnotherEngineThenTryAPartialMergeThenLeaveItStuck) {
  struct Case {
    const char* name;
    std::function<void(hub::Mission&)> before;
    std::function<void(const GradingOutcome&, const hub::Mission&)> expect;
  } cases[] = {
      {"fourth send-back: handed over",
       [](hub::Mission& m) { m.regrades = 3; },
       [](const GradingOutcome& o, const hub::Mission& m) {
         ASSERT_TRUE(std::holds_alternative<SentBack>(o)) << o.index();
         EXPECT_TRUE(std::get<SentBack>(o).words.starts_with("Take over PRO-1."));
         EXPECT_TRUE(m.extra.contains("handOff"));
         EXPECT_FALSE(m.extra.contains("partialTried"));
       }},
      {"after the hand-over: one partial merge, then stuck",
       [](hub::Mission& m) {
         m.regrades = 4;
         m.extra.set("handOff", true);
       },
       [this](const GradingOutcome& o, const hub::Mission& m) {
         EXPECT_TRUE(std::holds_alternative<Stuck>(o)) << o.index();
         EXPECT_EQ(partial_reasons.size(), 1u);
         EXPECT_EQ(m.extra.find("partialTried")->dump(), "true");
         EXPECT_EQ(m.extra.find("stuckKind")->get<std::string>(), "sent-back");
       }},
      {"partial merge tried before: stuck at once",
       [](hub::Mission& m) {
         m.regrades = 5;
         m.extra.set("handOff", true);
         m.extra.set("partialTried", true);
       },
       [this](const GradingOutcome& o, const hub::Mission& m) {
         EXPECT_TRUE(std::holds_alternative<Stuck>(o)) << o.index();
         EXPECT_TRUE(partial_reasons.empty());
         EXPECT_EQ(m.extra.find("stuckKind")->get<std::string>(), "sent-back");
         EXPECT_NE(m.extra.find("stuckReason")->dump().find("a partial merge was already tried for it"),
                   std::string::npos)
             << m.extra.find("stuckReason")->dump();
       }},
  };
  // The cases share one stored mission, and the reset below removes neither handOff nor
  // partialTried. The first case expects partialTried to be absent, so it has to run before the
  // second, which leaves it set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    partial_reasons.clear();
    edit([&](hub::Mission& m) {
      m.finished = true;
      m.stuck.reset();
      // Two hangs are already counted, so the single cut of this case is the third and no retry is
      // left.
      m.extra.set("hungTries", 2);
      c.before(m);
    });
    auto outcome = run(hung_step("merging", std::chrono::minutes(71), GradingOutcome{Left{}}));
    c.expect(outcome, stored());
  }
}

// The step was cut but still reports Merged, and that outcome wins: work that has landed must not
// be graded again, so neither a retry nor an alert may follow.
TEST_F(MergeLineStepTest, ACutStepWhoseMergeLandedIsKeptMerged) {
  auto before = git::testing::log_text();
  auto outcome = run(hung_step(kStageMerging, std::chrono::minutes(71), GradingOutcome{Merged{}}));
  EXPECT_TRUE(std::holds_alternative<Merged>(outcome));
  EXPECT_NE(log_since(before).find("merge line: PRO-1 landed although its grading was cut at 'merging': kept "
                                   "merged"),
            std::string::npos);
  EXPECT_EQ(alerts(), 0u);
  EXPECT_EQ(log_since(before).find("graded again from the start"), std::string::npos);
}

// The aftermath is what a failed merged-tree check writes. Coming from a grading that was cut, it
// is undone field by field, and finished is set back to true so that the mission can be graded in
// the next round.
TEST_F(MergeLineStepTest, AMergedTreeFailureWrittenWhileCutIsDroppedAndTheMissionFinishedAgain) {
  auto before = git::testing::log_text();
  auto outcome = run(hung_step(kStageMerging, std::chrono::minutes(71), GradingOutcome{Left{}}, [](hub::Mission& m) {
    m.finished.reset();
    m.graded = true;
    m.blocked = "merged-tree check failed";
    m.extra.set("mergedCheckFailed", true);
  }));
  EXPECT_TRUE(std::holds_alternative<Deferred>(outcome)) << outcome.index();
  EXPECT_NE(log_since(before).find("merge line: PRO-1 merged-tree check failure written while its grading was cut "
                                   "dropped: finished again"),
            std::string::npos);
  auto m = stored();
  EXPECT_EQ(m.finished, true);
  EXPECT_FALSE(m.blocked);
  EXPECT_EQ(m.graded, std::nullopt);
  EXPECT_FALSE(m.extra.contains("mergedCheckFailed"));
}

// Pausing takes the mission out of its line, so the step answers Left, where a mission still in
// line would get Deferred and a new grading.
TEST_F(MergeLineStepTest, AMissionThatLeftItsLineWhileCutIsLeft) {
  auto before = git::testing::log_text();
  auto outcome = run(hung_step(kStageChecks, std::chrono::minutes(71), GradingOutcome{Left{}},
                               [](hub::Mission& m) { m.paused = true; }));
  EXPECT_TRUE(std::holds_alternative<Left>(outcome));
  EXPECT_NE(log_since(before).find("merge line: PRO-1 cut at 'checks' ended and left its merge line meanwhile"),
            std::string::npos);
}

// The step here is not cut; two earlier hangs are only written into the record. The count goes in
// both cases, but the recovery line is logged only where an alert was standing.
TEST_F(MergeLineStepTest, AGradingThatRunsThroughAfterAHangClearsItsCount) {
  struct Case {
    bool alert;
    bool logged;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    // Set anew for each case, because the run before it removed the count.
    edit([](hub::Mission& m) { m.extra.set("hungTries", 2); });
    if (c.alert) raise_mission_alert(hub.hub_folder, 1, "hung-grading", "hung", "cut");
    auto before = git::testing::log_text();
    auto outcome = run([] { return GradingOutcome{Merged{}}; });
    EXPECT_TRUE(std::holds_alternative<Merged>(outcome));
    EXPECT_FALSE(stored().extra.contains("hungTries"));
    EXPECT_EQ(alerts(), 0u);
    bool said = log_since(before).find("merge line: PRO-1 graded through after its grading hung: recovered by "
                                       "itself") != std::string::npos;
    EXPECT_EQ(said, c.logged);
  }
}

// The failure is handed on to the caller, and the record gets the start of a backoff: one try, a
// time, and the error text as lastRefusal.
TEST_F(MergeLineStepTest, AnUnexpectedFailureRecordsABlockedBackoff) {
  auto before = git::testing::log_text();
  auto outcome = run([] { return GradingOutcome{GradingFailed{"disk full"}}; });
  ASSERT_TRUE(std::holds_alternative<GradingFailed>(outcome));
  EXPECT_NE(log_since(before).find("merge line: PRO-1 grading failed unexpectedly (disk full); recording blocked "
                                   "backoff"),
            std::string::npos);
  auto m = stored();
  EXPECT_EQ(m.extra.find("blockedTries")->get<int>(), 1);
  EXPECT_TRUE(m.extra.find("blockedAt")->is_number());
  EXPECT_EQ(m.extra.find("lastRefusal")->get<std::string>(), "disk full");
}

// The step runs under an owner of its own, and the thread's earlier owner must be current again
// afterwards. Otherwise later work on this thread would be tied to a grading that is over.
TEST_F(MergeLineStepTest, TheThreadsOwnScopeIsRestoredAfterTheStep) {
  auto outer = std::make_shared<reliability::GradingOwner>();
  reliability::GradingOwner::Scope scope(outer);
  // Holding the pointer keeps the step's owner alive after the run, so the comparison with outer
  // cannot be blurred by a reused address.
  std::shared_ptr<reliability::GradingOwner> inside;
  run([&] {
    inside = reliability::current_grading_owner();
    return GradingOutcome{Left{}};
  });
  ASSERT_TRUE(inside);
  EXPECT_NE(inside, outer);
  EXPECT_EQ(reliability::current_grading_owner(), outer);
}

}  // namespace
}  // namespace bm::merge
