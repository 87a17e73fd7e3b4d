// The mission page's finish and cancel commands through the command table, against a real
// project repository and its hub.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../missions/mission_fixture.h"
#include "hub/issue_store.h"

namespace bm::app::commands {
namespace {

// Replaces the grading hook with one that only records which hub it was called for, so tests can
// count rounds without running one. `mutex` guards the list.
class FinishCancelMissionTest : public MissionCommandsTest {
 protected:
  void SetUp() override {
    MissionCommandsTest::SetUp();
    auto hooks = bodies::mission_session_hooks();
    // Saved before the change. Only one hook is replaced in the copy, so the others keep working
    // as installed.
    saved_hooks = hooks;
    hooks.run_grading_round = [this](const mission::Hub& graded) {
      std::lock_guard lock(mutex);
      graded_hubs.push_back(graded.hub_folder);
    };
    bodies::set_mission_session_hooks(hooks);
  }
  void TearDown() override {
    // The replacement captures this fixture, so it must be gone before the object is destroyed.
    bodies::set_mission_session_hooks(saved_hooks);
    MissionCommandsTest::TearDown();
  }
  // Stores the mission directly, without a command, and returns the record as saved, which the
  // tests carry on with. A failed save is recorded and gives a blank mission.
  hub::Mission saved(hub::Mission m) {
    auto done = hub::save_mission(hub, std::move(m));
    EXPECT_TRUE(done) << done.error();
    return done ? *done : hub::Mission{};
  }
  std::size_t rounds() {
    std::lock_guard lock(mutex);
    return graded_hubs.size();
  }

  bodies::MissionSessionHooks saved_hooks;
  std::vector<fs::path> graded_hubs;
};

TEST_F(FinishCancelMissionTest, FinishingNeedsCriteriaAndThenStartsAGradingRound) {
  hub::Mission m = make_mission("Add a login page");

  // Without a folder and criteria the engine refuses and nothing follows.
  auto refused = call("finish_mission", {{"project", key}, {"id", m.id}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Start the mission and set its criteria first.");
  EXPECT_EQ(rounds(), 0u);
  EXPECT_TRUE(changed_areas().empty());

  // A folder and one criterion are what the refusal above asked for. `stuck` is set so the test
  // can see that finishing clears it.
  m.directory = project.path().string();
  m.criteria.push_back(hub::Criterion{});
  m.criteria.back().id = 1;
  m.criteria.back().text = "The page loads";
  m.status = "running";
  m.stuck = true;
  m = saved(std::move(m));

  auto answer = call("finish_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  const Json* view = find_view(*answer, m.id);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->at("finished"), true);
  EXPECT_EQ(view->at("stuck"), false);
  // Compared as an optional, so an unset value fails as well as false.
  EXPECT_EQ(stored_mission(m.id).finished, std::optional<bool>(true));
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));
  ASSERT_EQ(rounds(), 1u);
  EXPECT_EQ(graded_hubs[0], hub);

  auto unknown = call("finish_mission", {{"project", "../elsewhere"}, {"id", m.id}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "There is no such project.");
}

TEST_F(FinishCancelMissionTest, CancellingKeepsTheTicketsAndRefusesMergedMissionsAndTheOtherForm) {
  hub::Mission m = make_mission("Write the changelog");

  // Only the form that keeps the tickets is carried out; the other changes nothing.
  auto before = hub_files();
  // Leaves out keepTicket. The hub's files are compared before and after to show that the refusal
  // wrote nothing.
  auto other = call("cancel_mission", {{"project", key}, {"id", m.id}});
  ASSERT_FALSE(other);
  EXPECT_EQ(hub_files(), before);

  auto answer = call("cancel_mission", {{"project", key}, {"id", m.id}, {"keepTicket", true}});
  ASSERT_TRUE(answer) << answer.error();
  // The mission must be missing from the answer and its file gone from the hub.
  EXPECT_EQ(find_view(*answer, m.id), nullptr);
  EXPECT_FALSE(hub::read_mission_file(hub, m.id));
  // Its work stays on the board as a to-do ticket.
  bool ticket = false;
  for (const auto& issue : hub::read_issue_records(hub))
    if (issue.title.find("Write the changelog") != std::string::npos && issue.status == "todo") ticket = true;
  EXPECT_TRUE(ticket);
  // One event names both areas, and the refused call before it added none.
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"})}));
  EXPECT_NE(log_text().find(fmt::format("{} cancelled (its tickets kept)", m.id)), std::string::npos);

  // The first cancel removed the mission's file, so the same call now finds no mission.
  auto gone = call("cancel_mission", {{"project", key}, {"id", m.id}, {"keepTicket", true}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), fmt::format("There is no mission {}.", m.id));

  hub::Mission merged = make_mission("Ship it");
  // Set by hand, so no real merge is needed to reach the refusal. The file must still be there
  // afterwards.
  merged.status = "merged";
  merged = saved(std::move(merged));
  auto refused = call("cancel_mission", {{"project", key}, {"id", merged.id}, {"keepTicket", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Mission {} is merged; it cannot be cancelled.", merged.id));
  EXPECT_TRUE(hub::read_mission_file(hub, merged.id));
}

}  // namespace
}  // namespace bm::app::commands
