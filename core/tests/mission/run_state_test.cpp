/*
 * Checks the small decisions around waiting missions: how run state is read from a mission's extra
 * JSON keys, in what order missions merge, why a queued mission waits, how many may work in
 * parallel, and how a hub's folders are found. The ordering and limit tests use plain values. The
 * memory wait and hub context tests need temporary folders, because those answers depend on saved
 * missions, recorded project paths and folder layout.
 */
#include "mission/waits/run_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "../hub/record_test_support.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "hub/mission_line.h"
#include "hub/mission_save.h"
#include "hub/wait_reason.h"
#include "mission/hub_context.h"
#include "mission/waits/parallel_work.h"
#include "mission_test_support.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

using testing::plain_mission;
hub::Mission plain(std::int64_t id, std::string status = "planning") { return plain_mission(id, std::move(status)); }

TEST(RunState, KeysOfTheWrongTypeCountAsAbsent) {
  struct {
    const char* key;
    Json value;
    std::optional<std::int64_t> tries;
    std::optional<std::uint64_t> aged;
  } cases[] = {
      {"blockedTries", 1.0, std::nullopt, std::nullopt},
      {"blockedTries", "1", std::nullopt, std::nullopt},
      {"blockedTries", -1, -1, std::nullopt},
      {"leftWorkAgedAt", -5, std::nullopt, std::nullopt},
      {"leftWorkAgedAt", 7, std::nullopt, 7},
  };
  for (const auto& c : cases) {
    hub::Mission m = plain(1);
    m.extra.set(c.key, c.value);
    hub::MissionRunState s = hub::mission_state_fields(m);
    EXPECT_EQ(s.blocked_tries, c.tries) << c.key << " " << c.value.dump();
    EXPECT_EQ(s.left_work_aged_at, c.aged) << c.key << " " << c.value.dump();
  }
  hub::Mission m = plain(1);
  m.extra.set("mergedCommit", "");
  EXPECT_FALSE(hub::mission_state_fields(m).merged_commit);
  m.extra.set("mergedCommit", "abc");
  EXPECT_TRUE(hub::mission_state_fields(m).merged_commit);
}

TEST(RunState, TheMergeLineOrdersByBaseThenRank) {
  hub::Mission a = plain(1), b = plain(2), c = plain(3), d = plain(4);
  a.base_directory = b.base_directory = "/src/app";
  a.base_branch = b.base_branch = "work";
  c.base_directory = "/src/app-two";
  c.base_branch = "work";
  // Byte order of "<folder>|<branch>": "-" sorts before "|", so app-two goes first, and
  // d, with no base at all ("|"), goes last.
  std::map<std::int64_t, std::int64_t> ranks{{1, 5}, {2, 1}, {3, 0}, {4, 9}};
  std::vector<hub::Mission> line{a, b, c, d};
  std::sort(line.begin(), line.end(),
            [&](const hub::Mission& x, const hub::Mission& y) { return hub::merge_line_order(ranks, x, y); });
  std::vector<std::int64_t> ids;
  for (const auto& m : line) ids.push_back(m.id);
  // Missions 1 and 2 share the base "/src/app|work", so their ranks decide between them: 1 comes
  // before 5, which puts mission 2 ahead.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1, 4}));
  EXPECT_EQ(hub::base_key(d), "|");
}

class MemoryWaits : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"memory-wait"};
  // The hub sits two levels below the root because hub_data_folder takes the grandparent, so its
  // data folder stays within the temporary one.
  fs::path hub = root.path() / "hub" / "app-00000001";
  hub::Mission queued(std::int64_t id) {
    hub::Mission m = plain(id);
    m.queued = true;
    return m;
  }
};

TEST_F(MemoryWaits, OnlyQueuedNeverStartedMissionsWait) {
  hub::Mission m = queued(1);
  hub::set_memory_wait(m, "memory", system::WaitDetail(system::WaitMemoryPressure{"critical"}));
  auto view = mission_memory_wait(hub, m);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->kind, "memory");
  EXPECT_EQ(view->reason, hub::wait_detail_text(system::WaitDetail(system::WaitMemoryPressure{"critical"})));
  // An agent means that the mission has started, and a paused one is held back for another reason;
  // in both cases the stored wait is ignored although its keys are still there.
  m.agent = "Claude 0001";
  EXPECT_FALSE(mission_memory_wait(hub, m));
  m.agent.reset();
  m.paused = true;
  EXPECT_FALSE(mission_memory_wait(hub, m));

  hub::Mission blank = queued(2);
  blank.extra.set("memoryWait", "place");
  // A reason of nothing but spaces is dropped, while the kind is still reported, so a caller must
  // cope with a wait that has no reason or detail.
  blank.extra.set("memoryWaitReason", "   ");
  view = mission_memory_wait(hub, blank);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->kind, "place");
  EXPECT_FALSE(view->reason);
  EXPECT_FALSE(view->detail);
}

TEST_F(MemoryWaits, AnAfterListNamesOnlyUnmergedMissionsByTicket) {
  ASSERT_TRUE(hub::save_mission(hub, plain(10, "merged")));
  hub::Mission m = queued(12);
  // Nothing here holds the mission back: 10 is merged, and no mission 11 or 99 has been saved at
  // this point.
  m.extra.set("after", Json::array({10, "11", 99}));
  EXPECT_FALSE(mission_memory_wait(hub, m));
  ASSERT_TRUE(hub::save_mission(hub, plain(11, "running")));
  m.extra.set("after", Json::array({10, 11}));
  auto view = mission_memory_wait(hub, m);
  ASSERT_TRUE(view);
  // Waiting for other missions comes with a detail but no kind, which tells it apart from a memory
  // wait.
  EXPECT_FALSE(view->kind);
  const auto& tickets = std::get<system::WaitAfter>(view->detail->value).tickets;
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0], hub::issue_ticket_key(hub, 11));
}

// The calm cases fit a third of the processors, held between 1 and 5: 9 give 3, 24 would give 8
// but stop at 5, and 2 still get 1. Load then lowers it: 18 on 12 processors turns 4 into 2, and
// 30 leaves 1. Memory pressure caps it at 2 for a warning and 1 when critical, and an unknown load
// lowers nothing.
TEST(ParallelWork, LimitFollowsProcessorsLoadAndMemory) {
  using P = system::MemoryPressure;
  struct {
    std::int32_t cpus;
    std::optional<double> load;
    P pressure;
    std::uint32_t limit;
  } cases[] = {
      {2, 0.1, P::normal, 1},           {9, 0.1, P::normal, 3},
      {24, 0.0, P::normal, 5},          {24, 0.0, P::critical, 1},
      {12, 30.0, P::normal, 1},         {12, 18.0, P::normal, 2},
      {12, 1.0, P::warning, 2},         {12, std::nullopt, P::warning, 2},
      {12, std::nullopt, P::normal, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parallel_work_limit_for(c.cpus, c.load, c.pressure), c.limit) << c.cpus << " " << c.load.value_or(-1);
}

TEST(HubContext, OpensFromAHubFolderOrAProjectFolder) {
  bm::testing::TempDir data("hub-context");
  bm::testing::TempDir project("My-Project");
  // Creates the hub under the data folder and records the project path in it, which is what
  // open_hub later relies on, as it is given nothing but the hub folder.
  auto made = hub_for_project(data.path(), project.path());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->hub_folder.parent_path(), data.path() / "hub");
  EXPECT_EQ(made->project_folder, project.path());
  EXPECT_EQ(made->worktree_folder, system::worktrees_root(data.path()) / project.path().filename());
  EXPECT_EQ(made->merged_check_limit.count(), 1800);
  EXPECT_EQ(made->left_work_age.count(), 300);
  EXPECT_EQ(made->adversarial_floor, 30u);
  // The exact limit depends on the machine running the test, so just the lower bound can be
  // checked.
  EXPECT_GE(made->parallel_work_limit, 1u);

  auto opened = open_hub(made->hub_folder);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->project_folder, project.path());
  EXPECT_EQ(opened->worktree_folder, made->worktree_folder);

  fs::path gone = project.path() / "gone";
  fs::create_directories(gone);
  auto other = hub_for_project(data.path(), gone);
  ASSERT_TRUE(other);
  // The hub was made while the folder existed, so the recorded path is there but leads nowhere.
  // That gives another error than a hub with no recorded path at all.
  fs::remove(gone);
  auto refused = open_hub(other->hub_folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The project folder " + gone.string() + " is gone.");
  EXPECT_EQ(open_hub(data.path() / "hub" / "nothing-00000000").error(), "This project has no folder recorded.");
}

TEST(HubContext, APathEndingInAParentReferenceTakesTheNameFile) {
  bm::testing::TempDir data("hub-context");
  bm::testing::TempDir project("odd");
  fs::create_directories(project.path() / "sub");
  // The last part of this path is "..", which is no usable folder name, so the name has to come
  // from elsewhere.
  fs::path parent_ref = project.path() / "sub" / "..";
  auto hub = hub_for_project(data.path(), parent_ref);
  ASSERT_TRUE(hub) << hub.error();
  bm::testing::write_bytes(hub->hub_folder / "name", "  Shown Name \n");
  // The hub's `name` file comes first, with surrounding spaces and the line end cut off; once it
  // is removed, the hub's project name takes its place.
  EXPECT_EQ(worktree_folder_name(hub->hub_folder, parent_ref), "Shown Name");
  fs::remove(hub->hub_folder / "name");
  EXPECT_EQ(worktree_folder_name(hub->hub_folder, parent_ref), hub::hub_project_name(hub->hub_folder));
}

TEST(HubContext, TheDataFolderOfAHubIsItsGrandparent) {
  EXPECT_EQ(hub_data_folder("/d/hub/app-1"), fs::path("/d"));
  // A bare name has no grandparent to take, so the system's data folder is used.
  EXPECT_EQ(hub_data_folder("app-1"), system::data_dir());
}

}  // namespace
}  // namespace bm::mission
