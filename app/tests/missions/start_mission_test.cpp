/*
 * Runs the start_mission command on a fixture project and checks its answer together with what it
 * leaves behind: the stored mission, the starts made, the areas announced as changed and the log.
 * A start may go ahead in a directory of its own, be queued while memory is critical, find the
 * mission already claimed, or be refused. Missions are read back from the store after the call,
 * since the copy made beforehand does not follow later changes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "mission/launch/start_claim.h"
#include "mission_fixture.h"

namespace bm::app::commands {
namespace {

using StartMissionTest = MissionCommandsTest;

TEST_F(StartMissionTest, StartsThePlannedMissionAndAnswersTheList) {
  hub::Mission m = make_mission("Add a login page");
  auto answer = call("start_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_array());
  const Json* view = find_view(*answer, m.id);
  ASSERT_NE(view, nullptr) << answer->dump();
  EXPECT_EQ(view->at("phase"), "working");
  EXPECT_TRUE(view->at("directory").is_string());
  EXPECT_TRUE(view->at("ticket").is_string());
  EXPECT_FALSE(view->contains("waitDetail"));

  // The directory must be saved and exist on disk, not just appear in the answer.
  hub::Mission saved = stored_mission(m.id);
  ASSERT_TRUE(saved.directory);
  EXPECT_TRUE(fs::is_directory(*saved.directory));
  // This mark belongs to a press that had to wait; a start that goes ahead at once leaves none.
  EXPECT_FALSE(saved.extra.contains("byUser"));
  auto plans = started();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].mission, m.id);
  // One announcement covers both areas. A queued start, which makes no directory, announces
  // missions alone.
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"})}));
}

TEST_F(StartMissionTest, AFullMachineQueuesTheMissionForTheUser) {
  hub::Mission m = make_mission("Add a login page");
  host.pressure = system::MemoryPressure::critical;
  // Queueing is a success for the caller: the command answers with the list, and the reason for
  // waiting is in the mission's view.
  auto answer = call("start_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  const Json* view = find_view(*answer, m.id);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->contains("wait")) << view->dump();
  EXPECT_EQ(view->at("wait"), "memory");
  ASSERT_TRUE(view->contains("waitDetail"));
  EXPECT_EQ(view->at("waitDetail").at("kind"), "memoryPressure");
  // The key is present with a null value, not left out.
  EXPECT_EQ(view->at("directory"), nullptr);

  hub::Mission saved = stored_mission(m.id);
  ASSERT_NE(saved.extra.find("byUser"), nullptr);
  EXPECT_EQ(*saved.extra.find("byUser"), true);
  EXPECT_EQ(*saved.extra.find("memoryWait"), "memory");
  EXPECT_EQ(saved.queued, true);
  EXPECT_FALSE(saved.directory);
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));
  EXPECT_NE(log_text().find(fmt::format("mission {} in {} stays queued for memory: ", m.id, key)), std::string::npos);
}

TEST_F(StartMissionTest, AMissionWithItsWorktreeStartsPastTheGate) {
  hub::Mission m = make_mission("Add a login page");
  testing::TempDir worktree{"bm-tree"};
  m.directory = worktree.path().string();
  // The command is given only the project and the id, so the directory has to be in the store
  // before the call.
  ASSERT_TRUE(hub::save_mission(hub, m));
  host.pressure = system::MemoryPressure::critical;
  auto answer = call("start_mission", {{"project", key}, {"id", m.id}});
  // Whatever the launch makes of it, the gate was not asked: nothing was queued.
  hub::Mission saved = stored_mission(m.id);
  EXPECT_FALSE(saved.extra.contains("byUser"));
  EXPECT_FALSE(saved.extra.contains("memoryWait"));
  // The launch may succeed or fail in this bare folder; only a success must show exactly one
  // start.
  if (answer) {
    EXPECT_EQ(started().size(), 1u);
  }
}

TEST_F(StartMissionTest, AStartUnderWayElsewhereIsNoFailure) {
  hub::Mission m = make_mission("Add a login page");
  std::promise<void> held, done;
  // The claim is a local of this thread, so it lasts until the lambda returns. The first promise
  // tells the test that the claim is taken, the second keeps the thread waiting until the command
  // has answered.
  std::thread other([&] {
    auto claim = mission::claim_start(hub, m.id);
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  auto answer = call("start_mission", {{"project", key}, {"id", m.id}});
  // Release and join come before the assertions: a failed ASSERT returns from the test at once,
  // and destroying a thread that is still joinable ends the whole program.
  done.set_value();
  other.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(find_view(*answer, m.id), nullptr);
  EXPECT_TRUE(started().empty());
  EXPECT_FALSE(stored_mission(m.id).directory);
  EXPECT_NE(log_text().find(fmt::format("{} is already being started", m.id)), std::string::npos);
}

TEST_F(StartMissionTest, BadInputIsRefusedAndChangesNothing) {
  hub::Mission m = make_mission("Add a login page");
  // Taken after the mission is made, so its own files belong to the baseline.
  auto before = hub_files();
  // An id given as the string "1" is not converted to a number, and a project name that climbs out
  // of the folder gets the same answer as an unknown one.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"id", m.id}},
       "invalid args `project` for command `start_mission`: command start_mission missing required key project"},
      {{{"project", key}}, "invalid args `id` for command `start_mission`: command start_mission missing required key id"},
      {{{"project", key}, {"id", "1"}},
       "invalid args `id` for command `start_mission`: invalid type: string \"1\", expected i64"},
      {{{"project", "../elsewhere"}, {"id", m.id}}, "There is no such project."},
      {{{"project", "no-such-project-00000000"}, {"id", m.id}}, "There is no such project."},
  };
  for (const auto& c : cases) {
    auto answer = call("start_mission", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  // Compared once after the loop, so a write by any of the five cases would show.
  EXPECT_EQ(hub_files(), before);
  EXPECT_TRUE(started().empty());
  EXPECT_TRUE(changed_areas().empty());
}

// The arguments are well formed but no mission 99 was made. The wording of the error is left open;
// it only must not be empty.
TEST_F(StartMissionTest, AMissingMissionFailsWithTheLaunchError) {
  auto answer = call("start_mission", {{"project", key}, {"id", 99}});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_TRUE(started().empty());
}

}  // namespace
}  // namespace bm::app::commands
