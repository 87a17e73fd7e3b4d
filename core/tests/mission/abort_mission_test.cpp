// Aborting missions in a real repository: refusals, the duplicate and blocked endings with
// their board issue, the worktree given back, and the kind chosen from the branch.
#include "mission/abort/abort_mission.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "git/worktree_pool.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/waits/wait_class.h"
#include "mission_test_support.h"
#include "support/app_log.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Mission 1 runs in a pool slot on "mission-1" from main, with an issue of its own.
class AbortTest : public testing::ProjectHubTest {
 protected:
  // Worktree folder of mission 1, set in SetUp and kept here because an abort removes it from the
  // stored record.
  fs::path slot;
  // Id of the board card of mission 1; 0 stands for "not found" and stops SetUp.
  std::int64_t issue = 0;

  void SetUp() override {
    ProjectHubTest::SetUp();
    // The slot is made before the record, which stores its path. Its branch starts level with
    // main, so a test that commits nothing has 0 commits ahead.
    auto made = git::create_pool_slot(repo.path(), hub.worktree_folder, "mission-1", "main", 7);
    ASSERT_TRUE(made);
    slot = *made;
    hub::Mission m = testing::plain_mission(1, "running");
    m.title = "Export";
    m.directory = slot.string();
    m.branch = "mission-1";
    m.base_branch = "main";
    m.agent = "SESSION-1";
    // These two extras are set only so that a test can see an abort drop them.
    m.extra.set("nudged", true);
    m.extra.set("starts", 2);
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
    // Saving the mission made its board card.
    for (const auto& card : hub::read_issues(hub.hub_folder))
      if (card && card->mission() == 1) issue = card->id;
    ASSERT_NE(issue, 0);
  }
  // Puts the branch one commit ahead of main, the difference between a branch that is deleted and
  // one that is kept.
  void commit_in_slot(const std::string& file) {
    write_file(slot / file, "work\n");
    git_ok(slot, {"add", "-A"});
    git_ok(slot, {"commit", "-q", "-m", "feat: " + file});
  }
  // Reads the file afresh on each call, so a test sees what was written and not a copy from before
  // the abort. The result is dereferenced unchecked, so the record of mission 1 must exist.
  hub::Mission stored() const { return *hub::read_mission_file(hub.hub_folder, 1); }
  // A failed read is recorded as a test failure and gives a blank issue, so the caller's
  // comparisons can still run.
  hub::Issue board() const {
    auto read = hub::read_hub_issue(hub.hub_folder, issue);
    EXPECT_TRUE(read) << "issue " << issue << " cannot be read";
    return read.value_or(hub::Issue{});
  }
  // Gives an empty string both for a missing key and for a value that is not a string, so it can
  // prove a text but not tell those two apart. The value is copied out because `value` points into
  // the local mission.
  std::string text(std::string_view key) const {
    hub::Mission m = stored();
    const Json* value = m.extra.find(key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  }
};

TEST_F(AbortTest, RefusalsSayWhyAndLeaveEveryFileAsItWas) {
  hub::Mission merged = testing::plain_mission(2, "merged");
  merged.finished = true;
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, merged));
  // Missions 2 and 3 are both finished and differ in status, which selects the wording of the
  // refusal.
  hub::Mission finished = testing::plain_mission(3, "running");
  finished.finished = true;
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, finished));
  // The first row fits two refusals, a blank reason and an unknown mission, and expects the one
  // about the reason: that check comes first. The last two rows use mission 1, which could be
  // aborted, and are refused only for the kind asked for: "flaky" names nothing outside, and
  // "partial" needs at least one commit ahead.
  struct Case {
    std::int64_t id;
    std::string reason;
    std::optional<AbortKind> kind;
    std::string error;
  } cases[] = {
      {99, " \n\t", std::nullopt, "reason is empty: say in one line why the mission cannot be finished."},
      {99, "gone", std::nullopt, "There is no mission 99."},
      {2, "late", std::nullopt, "Mission 2 is merged; it cannot be aborted."},
      {3, "late", std::nullopt, "Mission 3 is finished; Brindlemor checks and merges it, so it cannot be aborted."},
      {1, "the tests are flaky", AbortKind::blocked,
       "Cannot abort as \"blocked\" without an outside dependency (account, key, payment, device, person, approval, "
       "or limit reset time): keep working, or use kind \"duplicate\" if the work already landed."},
      {1, "nothing yet", AbortKind::partial,
       "Cannot abort as \"partial\" with 0 commits ahead of base: keep working, or use kind \"duplicate\" if the work "
       "already landed."},
  };
  for (const auto& c : cases) {
    // Mission 1 and its card are compared in every row, also when another id is refused. Reading
    // them anew each time ties a change to the row that made it.
    std::string mission_file = read_file(hub.hub_folder / "missions" / "1.json");
    hub::Issue before = board();
    auto aborted = abort_mission(hub, c.id, c.reason, "", c.kind);
    ASSERT_FALSE(aborted) << c.reason;
    EXPECT_EQ(aborted.error(), c.error);
    EXPECT_EQ(read_file(hub.hub_folder / "missions" / "1.json"), mission_file) << c.reason;
    EXPECT_EQ(board(), before) << c.reason;
    EXPECT_TRUE(fs::is_directory(slot));
  }
}

TEST_F(AbortTest, ADuplicateClosesMissionAndIssueAndParksThePoolSlot) {
  bm::testing::LogSince log;
  // The padding tests the trimming: the outer blanks go, while the two spaces before the inner
  // line break stay in abortReason. progress takes the first line alone, trimmed to "Already
  // landed in 2.3".
  auto aborted = abort_mission(hub, 1, "\n  Already landed in 2.3  \nsecond line", "Me", AbortKind::duplicate);
  ASSERT_TRUE(aborted) << aborted.error();
  // The result still names the worktree and the agent after the stored record has lost both, so a
  // caller that needs them must take them from here.
  EXPECT_EQ(aborted->worktree, slot);
  EXPECT_EQ(aborted->agent, "SESSION-1");

  hub::Mission m = stored();
  // A duplicate ends with the status of a landed mission, as its work is already in the base.
  EXPECT_EQ(m.status, "merged");
  EXPECT_EQ(m.finished, true);
  EXPECT_FALSE(m.directory || m.branch || m.agent);
  EXPECT_EQ(text("abortKind"), "duplicate");
  EXPECT_EQ(text("abortReason"), "Already landed in 2.3  \nsecond line");
  EXPECT_EQ(text("progress"), "Already landed in 2.3");
  EXPECT_EQ(text("abortedBy"), "Me");
  EXPECT_FALSE(m.extra.contains("nudged") || m.extra.contains("starts"));

  hub::Issue card = board();
  EXPECT_EQ(card.status, "done");
  ASSERT_FALSE(card.comments.empty());
  EXPECT_EQ(card.comments.back().text, "Closed as duplicate: Already landed in 2.3  \nsecond line");
  EXPECT_EQ(*card.extra.find("abortKind"), "duplicate");

  EXPECT_TRUE(git::pool_slot_is_idle(slot.string())) << "the slot went back to the pool";
  // The branch had nothing beyond main, so deleting it loses no work.
  EXPECT_EQ(repo.git({"branch", "--list", "mission-1"}), "");
  EXPECT_NE(log.text().find("mission 1 pool slot " + slot.string() + " parked"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("mission 1 branch mission-1 deleted"), std::string::npos);
  EXPECT_NE(log.text().find("1 abort resolved as duplicate: Already landed in 2.3"), std::string::npos);
}

TEST_F(AbortTest, BlockedKeepsABranchWithWorkAndCommitsWhatWasLeft) {
  // This commit has to come before the failing hook is installed, or the hook would refuse it too.
  commit_in_slot("a.txt");
  write_file(slot / "left.txt", "unfinished\n");
  // Worktrees share the hooks of their main repository, so this one also applies in the slot. It
  // refuses every commit that runs it, which makes the commit of left.txt below proof that hooks
  // were skipped.
  fs::path hook = repo.path() / ".git" / "hooks" / "pre-commit";
  write_file(hook, "#!/bin/sh\nexit 1\n");
  // Git ignores a hook that is not executable.
  fs::permissions(hook, fs::perms::owner_all);

  auto aborted = abort_mission(hub, 1, "Needs the owner's API key", "", AbortKind::blocked);
  ASSERT_TRUE(aborted) << aborted.error();
  // Branches are shared between worktrees, so the commit made in the slot can be read from the
  // main repository even after the slot was given back.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s", "mission-1"}),
            fmt::format("[{}] chore: keep unfinished work of aborted mission 1\n",
                        *hub::issue_ticket_key(hub.hub_folder, 1)))
      << "committed with the hooks skipped";
  EXPECT_EQ(repo.git({"show", "mission-1:left.txt"}), "unfinished\n");

  hub::Mission m = stored();
  EXPECT_EQ(m.status, "waiting");
  EXPECT_EQ(m.waiting_on, "Needs the owner's API key");
  // The branch leaves its own field, since the mission no longer runs on it, and its name moves to
  // abortedBranch so that the work can be found again.
  EXPECT_FALSE(m.status_before_wait || m.directory || m.branch || m.agent);
  EXPECT_EQ(text("abortedBranch"), "mission-1");
  // An empty name for who aborts is replaced by a default one.
  EXPECT_EQ(text("abortedBy"), "Brindlemor");

  hub::Issue card = board();
  EXPECT_EQ(card.status, "waiting");
  EXPECT_EQ(card.comments.back().text,
            "Mission aborted: Needs the owner's API key Its unfinished work stays on branch mission-1.");
  EXPECT_EQ(*card.extra.find("waitingOn"), "Needs the owner's API key");
  EXPECT_TRUE(git::pool_slot_is_idle(slot.string()));
  EXPECT_NE(repo.git({"branch", "--list", "mission-1"}), "") << "the work stays on its branch";
}

TEST_F(AbortTest, WithoutAKindTheBranchDecides) {
  // Nothing ahead of main: the work has landed, a duplicate.
  auto first = abort_mission(hub, 1, "nothing to do", "Me", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(text("abortKind"), "duplicate");

  // Work ahead and no passing check: blocked, which needs an outside dependency.
  auto slot2 = git::create_pool_slot(repo.path(), hub.worktree_folder, "mission-4", "main", 7);
  ASSERT_TRUE(slot2);
  // One commit ahead of main rules out the duplicate ending that mission 1 got above.
  write_file(*slot2 / "b.txt", "b\n");
  git_ok(*slot2, {"add", "-A"});
  git_ok(*slot2, {"commit", "-q", "-m", "feat: b"});
  hub::Mission m = testing::plain_mission(4, "waiting");
  m.directory = slot2->string();
  m.branch = "mission-4";
  m.base_branch = "main";
  m.waiting_on = "a payment by the owner";
  m.extra.set("aborted", true);  // an earlier abort put it to wait
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  // Saving must keep the old wait as given, because the choice below rests on it.
  ASSERT_EQ(hub::read_mission_file(hub.hub_folder, 4)->status, "waiting");
  ASSERT_EQ(hub::read_mission_file(hub.hub_folder, 4)->waiting_on, "a payment by the owner");
  bm::testing::LogSince log;
  // "tests are slow" names no outside dependency, so an explicit "blocked" is refused. The refusal
  // also leaves the record as it was for the next call.
  EXPECT_FALSE(abort_mission(hub, 4, "tests are slow", "Me", AbortKind::blocked)) << "a given kind reads no old wait";
  // Same reason, but no kind: the branch leads to "blocked", and the outside wait left by the
  // earlier abort meets the condition that the new reason fails.
  auto chosen = abort_mission(hub, 4, "tests are slow", "Me", std::nullopt);
  ASSERT_TRUE(chosen) << chosen.error();
  hub::Mission kept = *hub::read_mission_file(hub.hub_folder, 4);
  EXPECT_EQ(*kept.extra.find("abortKind"), "blocked");
  // The old wait stays in place; the new reason does not overwrite it.
  EXPECT_EQ(kept.waiting_on, "a payment by the owner");
  EXPECT_NE(log.text().find("4 re-abort by Me preserved existing outside waiting_on: a payment by the owner"),
            std::string::npos);
}

TEST(WaitClass, SortsReasonsByTheirPhrases) {
  // An internal phrase outweighs an outside one: the API key sentence is `outside` alone and
  // becomes `internal` once "; test failed" is added. Blank text counts as no reason, capitals do
  // not matter, and Korean phrases are matched as well.
  struct Case {
    std::optional<std::string> reason;
    WaitClass found;
  } cases[] = {
      {std::nullopt, WaitClass::no_reason},
      {"   ", WaitClass::no_reason},
      {"Usage LIMIT hit, resets at 5pm", WaitClass::usage_limit},
      {"An API key only the owner can give", WaitClass::outside},
      {"An API key only the owner can give; test failed", WaitClass::internal},
      {"waiting for a review", WaitClass::internal},
      {"결제 승인 대기", WaitClass::outside},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_wait_reason(c.reason), c.found) << c.reason.value_or("<none>");
  EXPECT_TRUE(has_duplicate_marker("ALREADY merged upstream"));
  EXPECT_FALSE(has_duplicate_marker(""));
}

}  // namespace
}  // namespace bm::mission
