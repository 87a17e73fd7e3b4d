// Retiring a mission's checkout in a real repository with real worktrees, pool slots,
// session records and processes.
#include "mission/worktrees/retire_worktree.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "../git/process_fixture.h"
#include "agent/session_record.h"
#include "git/worktree_lookup.h"
#include "git/worktree_pool.h"
#include "hub/mission_save.h"
#include "mission_test_support.h"
#include "project/folder_sessions.h"
#include "publish_test_support.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::Spawned;
using testing::logged_by;

// Gives each test a project with a real repository and records which sessions would be closed
// instead of closing any. Sessions are found in two ways: by the directory in their record, or by
// the agent named in the mission.
class Retire : public testing::ProjectHubTest {
 protected:
  std::vector<std::string> closed;

  void SetUp() override {
    ProjectHubTest::SetUp();
    // The closer is set globally and captures `this`, so TearDown has to clear it before the
    // fixture is destroyed.
    project::set_session_closer([this](const fs::path& data, const std::string& id) -> std::expected<void, std::string> {
      EXPECT_EQ(data, hub_data_folder(hub.hub_folder));
      closed.push_back(id);
      return {};
    });
  }
  void TearDown() override { project::set_session_closer({}); }

  // Writes just the record of a session, with no process behind it; its `directory` is what ties
  // it to a checkout.
  void session(const std::string& id, const fs::path& directory) {
    fs::path folder = hub_data_folder(hub.hub_folder) / "sessions" / id;
    fs::create_directories(folder);
    ASSERT_TRUE(agent::write_session_meta(folder, Json{{"id", id}, {"directory", directory.string()}}));
  }
  // The agent is the id of the mission's own session, which can be closed without any session
  // record in a folder.
  void mission_with_agent(std::int64_t id, const std::string& agent) {
    hub::Mission mission = testing::plain_mission(id, "running");
    mission.agent = agent;
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, mission));
  }
  // Only the parent folder is created here, because git makes the worktree folder itself.
  fs::path worktree(const std::string& name, const std::string& branch) {
    fs::path folder = hub.worktree_folder / name;
    fs::create_directories(folder.parent_path());
    repo.git({"worktree", "add", "-q", "-b", branch, folder.string()});
    return folder;
  }
};

// The mission's directory is the project folder itself. Other sessions and processes there belong
// to somebody else, so just the mission's own session may end, even though IN-PROJECT is recorded
// in the same folder.
TEST_F(Retire, TheSharedCheckoutKeepsItsFilesAndProcessesAndOnlyTheMissionSessionEnds) {
  mission_with_agent(1, "MISSION-SESSION");
  session("IN-PROJECT", repo.path());
  Spawned worker(repo.path(), {"sleep", "30"});
  std::string added = logged_by([&] { retire_mission_worktree(hub, 1, repo.path(), "main", repo.path()); });
  EXPECT_EQ(closed, (std::vector<std::string>{"MISSION-SESSION"}));
  EXPECT_TRUE(fs::exists(repo / "README"));
  EXPECT_FALSE(worker.end_signal()) << "a process of the main checkout keeps running";
  EXPECT_NE(added.find("1 (retired in shared checkout): mission session MISSION-SESSION ended"), std::string::npos)
      << added;
}

TEST_F(Retire, AMovedWorktreeIsFoundByItsBranchAndRemovedWithItsSessionsAndProcesses) {
  fs::path saved = worktree("m-2", "mission-2");
  fs::path moved = hub.worktree_folder / "m-2-moved";
  // Moving it through git keeps git's record right while the saved path goes stale, so the branch
  // is the one way left to find the checkout.
  repo.git({"worktree", "move", saved.string(), moved.string()});
  // A session in a subfolder counts as inside the checkout. Sessions are matched by path, so "sub"
  // need not exist.
  session("INSIDE", moved / "sub");
  session("ELSEWHERE", repo.path());
  auto worker = std::make_unique<Spawned>(moved, std::vector<std::string>{"sleep", "30"});
  std::string added = logged_by([&] { retire_mission_worktree(hub, 2, saved, "mission-2", repo.path()); });
  EXPECT_EQ(closed, (std::vector<std::string>{"INSIDE"}));
  // The process has to end along with the checkout, since its working directory is about to be
  // deleted.
  EXPECT_TRUE(worker->end_signal()) << "the process working in the checkout was stopped";
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(git::find_worktree_by_branch(repo.path(), "mission-2"));
  EXPECT_NE(added.find("mission 2 checkout is " + moved.string() + " (saved as " + saved.string() + ")"),
            std::string::npos)
      << added;
  EXPECT_NE(added.find("worktree: mission 2 worktree " + moved.string() + " removed"), std::string::npos) << added;
}

TEST_F(Retire, AFolderAlreadyGoneIsPrunedFromGitsRecords) {
  mission_with_agent(3, "M3");
  fs::path saved = worktree("m-3", "mission-3");
  // Deleting the folder behind git's back leaves a stale worktree record, which would keep the
  // branch taken.
  fs::remove_all(saved);
  session("WAS-THERE", saved);
  // The branch is asked under another name, so nothing confirms the folder.
  std::string added = logged_by([&] { retire_mission_worktree(hub, 3, saved, "other", repo.path()); });
  // Sessions recorded in the lost folder are closed first, then the mission's own.
  EXPECT_EQ(closed, (std::vector<std::string>{"WAS-THERE", "M3"}));
  EXPECT_NE(added.find("mission 3: " + saved.string() + " is already gone; pruned git's record of it"),
            std::string::npos)
      << added;
  // The count of 1 covers the session found by folder; M3 is closed separately.
  EXPECT_NE(added.find("3 (retired after folder removed): ended 1 session(s) in " + saved.string()), std::string::npos)
      << added;
  EXPECT_EQ(added.find("removed\n"), std::string::npos) << "no removal";
  EXPECT_EQ(repo.git({"worktree", "list"}).find("m-3"), std::string::npos) << "pruned";
}

TEST_F(Retire, APoolSlotOnTheMissionsBranchIsParkedForTheNextMission) {
  // Creates a slot with mission-4 checked out from main. Its folder name does not depend on the
  // mission, so the branch shows whose slot it is.
  auto slot = git::create_pool_slot(repo.path(), hub.worktree_folder, "mission-4", "main", 7);
  ASSERT_TRUE(slot);
  EXPECT_EQ(git::pool_slot_branch(*slot), "mission-4");
  std::string added = logged_by([&] { retire_mission_worktree(hub, 4, *slot, "mission-4", repo.path()); });
  EXPECT_TRUE(fs::is_directory(*slot)) << "parked, not deleted";
  // Parking keeps the folder for reuse, and the slot then reports itself idle.
  EXPECT_TRUE(git::pool_slot_is_idle(slot->string()));
  EXPECT_NE(added.find("mission 4 pool slot " + slot->string() + " parked"), std::string::npos) << added;
}

TEST_F(Retire, APoolSlotOnAnotherBranchIsNotTakenForTheMissionsCheckout) {
  auto slot = git::create_pool_slot(repo.path(), hub.worktree_folder, "mission-5", "main", 7);
  ASSERT_TRUE(slot);
  fs::path own = worktree("m-6", "mission-6");
  // Mission 6 was saved with the slot's folder, but its branch lives in its own worktree.
  retire_mission_worktree(hub, 6, *slot, "mission-6", repo.path());
  // The branch outranks the saved path: mission 6 loses its own worktree, and the slot, which has
  // mission-5 checked out, stays busy.
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::is_directory(*slot));
  EXPECT_FALSE(git::pool_slot_is_idle(slot->string())) << "the slot of mission 5 was left alone";
  EXPECT_EQ(git::pool_slot_branch(*slot), "mission-5");
}

TEST(PoolSlotBranch, ReadsTheSlotsOwnHead) {
  bm::git::testing::Repo repo{"slots"};
  fs::path wt = repo.path().parent_path() / "wt";
  repo.git({"worktree", "add", "-q", "-b", "feature/x", wt.string()});
  EXPECT_EQ(git::pool_slot_branch(wt), "feature/x");
  // A detached HEAD holds a commit id instead of a branch name, so there is no branch to report.
  bm::git::testing::git_ok(wt, {"checkout", "-q", "--detach"});
  EXPECT_EQ(git::pool_slot_branch(wt), std::nullopt);
  // A linked worktree has a .git file pointing to its own git folder. The main checkout has a real
  // .git folder, so it is no slot and gives nothing, even though it is on a branch.
  EXPECT_EQ(git::pool_slot_branch(repo.path()), std::nullopt) << "the main checkout has a .git folder";
}

}  // namespace
}  // namespace bm::mission
