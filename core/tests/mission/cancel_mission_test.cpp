// Dropping the mission of a closed issue in a real repository: only a mission still
// planning goes, with its checkout and branch, and its ticket stays on the board.
#include "mission/abort/cancel_mission.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "git/worktree_pool.h"
#include "hub/hub_issue.h"
#include "hub/issue_moves.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission_test_support.h"
#include "support/app_log.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Each test works on a real repository with a project hub on top, so checkouts, branches and cards
// can be looked at after a drop or a cancel.
class DropClosedIssue : public testing::ProjectHubTest {
 protected:
  // A mission in a pool slot on its own branch, with the board card its save made.
  std::int64_t add_mission(std::int64_t id, const std::string& status, fs::path& slot) {
    auto made = git::create_pool_slot(repo.path(), hub.worktree_folder, "mission-" + std::to_string(id), "main", 7);
    EXPECT_TRUE(made);
    // EXPECT_TRUE does not stop the helper, so a failed slot yields an empty path here instead of
    // a read of a missing value.
    slot = made.value_or(fs::path());
    hub::Mission m = testing::plain_mission(id, status);
    m.directory = slot.string();
    m.branch = "mission-" + std::to_string(id);
    m.base_branch = "main";
    EXPECT_TRUE(hub::save_mission(hub.hub_folder, m));
    // The card's number is not known beforehand, so it is found through its link to the mission;
    // entries that could not be read are skipped.
    for (const auto& card : hub::read_issues(hub.hub_folder))
      if (card && card->mission() == id) return card->id;
    ADD_FAILURE() << "mission " << id << " has no card";
    // ADD_FAILURE lets the code run on, so the helper still has to return something; the test is
    // already marked as failed.
    return 0;
  }
  // Closing only moves the card to "done". The mission stays until the drop is called, which lets
  // the tests look at the two steps apart.
  void close(std::int64_t issue) {
    auto moved = hub::change_issue_status(hub.hub_folder, issue, "done", "", hub::MoveReason::ByHand);
    ASSERT_TRUE(moved) << moved.error();
  }
  // With --list, git prints nothing for a name that does not exist, so empty output means the
  // branch is gone.
  bool branch_exists(const std::string& name) const { return !repo.git({"branch", "--list", name}).empty(); }
};

TEST_F(DropClosedIssue, APlanningMissionGoesWithItsCheckoutAndBranchAndTheTicketStays) {
  fs::path slot;
  std::int64_t issue = add_mission(1, "planning", slot);
  // The drop accepts only an issue that is already done, so the close has to come first.
  close(issue);
  bm::testing::LogSince log;

  auto dropped = drop_mission_of_closed_issue(hub, issue);
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, "Its mission 1 had not begun the work and was cancelled.");
  EXPECT_FALSE(hub::read_mission_file(hub.hub_folder, 1));
  EXPECT_FALSE(branch_exists("mission-1"));
  EXPECT_TRUE(git::pool_slot_is_idle(slot.string())) << "the checkout went back to the pool";
  auto ticket = hub::read_hub_issue(hub.hub_folder, issue);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->status, "done");
  // The card loses its link along with the mission file, so it does not point at a mission that is
  // gone.
  EXPECT_FALSE(ticket->mission);
  EXPECT_TRUE(log.has("mission 1 branch mission-1 deleted"));
  EXPECT_TRUE(log.has(fmt::format("1 dropped: its issue #{} was closed", issue)));
}

// Each refused mission here breaks just one condition: mission 2 has a closed issue but is
// running, mission 3 is planning but its issue is open.
TEST_F(DropClosedIssue, OnlyAClosedIssueWithAPlanningMissionIsTouched) {
  fs::path running_slot, open_slot;
  std::int64_t running = add_mission(2, "running", running_slot);
  close(running);
  std::int64_t open = add_mission(3, "planning", open_slot);
  // The status a new card gets is read rather than assumed, because the expected message quotes
  // it.
  const std::string open_status = hub::read_hub_issue(hub.hub_folder, open)->status;
  ASSERT_NE(open_status, "done");
  auto bare = hub::create_issue(hub.hub_folder, "No mission", "", "ada");
  ASSERT_TRUE(bare);
  close(bare->id);

  // A closed issue without a mission is a success with nothing to do, while an unknown number, an
  // open issue and a running mission are errors.
  struct Case {
    std::int64_t issue;
    bool ok;
    std::string text;
  } cases[] = {
      {99, false, "There is no issue #99."},
      {open, false, fmt::format("Issue #{} is {}, not done; its mission goes on.", open, open_status)},
      {bare->id, true, fmt::format("Issue #{} has no mission to cancel.", bare->id)},
      {running, false, "Mission 2 is running; only a mission still planning goes with its closed issue."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issue);
    auto answer = drop_mission_of_closed_issue(hub, c.issue);
    ASSERT_EQ(answer.has_value(), c.ok);
    // The assertion above makes sure the answer holds the side that is read here, its value or its
    // error.
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.text);
  }
  // Nothing of the two missions moved.
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 2)->status, "running");
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 3)->status, "planning");
  EXPECT_TRUE(branch_exists("mission-2"));
  EXPECT_TRUE(branch_exists("mission-3"));
  EXPECT_TRUE(fs::is_directory(running_slot));
}

TEST_F(DropClosedIssue, AMergedMissionIsNeverCancelledAndABaseBranchIsKept) {
  hub::Mission merged = testing::plain_mission(4, "merged");
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, merged));
  // This goes straight to the cancel, without the drop's conditions on the issue, so the refusal
  // comes from the cancel's own look at the mission's status.
  auto refused = cancel_mission_keeping_tickets(hub, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Mission 4 is merged; it cannot be cancelled.");
  EXPECT_TRUE(hub::read_mission_file(hub.hub_folder, 4));

  // A mission working straight on its base branch, with no card yet: the branch stays
  // and the work is left as one to-do ticket.
  hub::Mission on_main = testing::plain_mission(5, "planning");
  // Branch and base are the same here, so deleting the mission's branch as usual would take main
  // with it.
  on_main.branch = "main";
  on_main.base_branch = "main";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, on_main));
  // Its card is unlinked, so the cancel finds no ticket of the mission.
  for (hub::Issue card : hub::read_issue_records(hub.hub_folder))
    if (card.mission == 5) {
      card.mission.reset();
      ASSERT_TRUE(hub::write_issue(hub.hub_folder, card));
    }
  // Counted after the card was unlinked, so the one extra record below is the ticket the cancel
  // itself adds.
  const std::size_t before = hub::read_issue_records(hub.hub_folder).size();
  ASSERT_TRUE(cancel_mission_keeping_tickets(hub, 5));
  EXPECT_TRUE(branch_exists("main"));
  EXPECT_FALSE(hub::read_mission_file(hub.hub_folder, 5));
  auto after = hub::read_issue_records(hub.hub_folder);
  ASSERT_EQ(after.size(), before + 1);
  for (const auto& issue : after) EXPECT_FALSE(issue.mission == 5) << issue.id;
}

}  // namespace
}  // namespace bm::mission
