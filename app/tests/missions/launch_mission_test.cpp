#include <gtest/gtest.h>

#include "attachment_paths.h"
#include "hub/issue_store.h"
#include "mission_fixture.h"

namespace bm::app::commands {
namespace {

using LaunchMissionTest = MissionCommandsTest;

TEST_F(LaunchMissionTest, StartsATypedRequestAtOnce) {
  auto answer = call("launch_mission", {{"project", key}, {"goal", "Add a login page"}, {"agent", "  codex "}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_object());
  std::int64_t id = answer->at("id");
  mission::Mission saved = stored_mission(id);
  EXPECT_EQ(*saved.extra.find("engine"), "codex");
  ASSERT_TRUE(saved.directory);
  EXPECT_TRUE(fs::is_directory(*saved.directory));
  EXPECT_FALSE(saved.extra.contains("memoryWait"));
  EXPECT_EQ(answer->at("directory"), *saved.directory);
  std::int64_t issue = answer->at("issueId");
  EXPECT_EQ(answer->at("ticket"), fmt::format("{}-{}", hub::ticket_prefix(hub), issue));
  EXPECT_EQ(stored(issue).mission, id);
  EXPECT_EQ(stored(issue).comments.at(0).author, "Me");

  auto plans = started();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].mission, id);
  EXPECT_EQ(plans[0].engine, "codex");
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"})}));
  std::string log = log_text();
  auto line = log.find(fmt::format("#{} launch_mission finished in ", id));
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(log.find(fmt::format("ms (session=session-{})", id), line), std::string::npos);
}

TEST_F(LaunchMissionTest, AutomaticModeGoalLoopAndEffortDefaults) {
  struct Case {
    Json extra;
    bool auto_mode;
    bool goal_loop;
    std::optional<std::string> effort;
  } cases[] = {
      {Json::object(), true, false, std::nullopt},
      {{{"autoMode", false}}, false, false, std::nullopt},
      {{{"autoMode", false}, {"goalLoop", true}}, true, true, std::nullopt},
      {{{"effort", " high "}, {"autoMode", nullptr}}, true, false, "high"},
      {{{"effort", "   "}}, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Json args = {{"project", key}, {"goal", "Tidy the styles"}};
    args.update(c.extra);
    auto answer = call("launch_mission", args);
    ASSERT_TRUE(answer) << answer.error();
    mission::Mission saved = stored_mission(answer->at("id"));
    EXPECT_EQ(*saved.extra.find("auto"), c.auto_mode) << c.extra.dump();
    EXPECT_EQ(saved.extra.contains("goalLoop"), c.goal_loop) << c.extra.dump();
    if (c.effort) {
      EXPECT_EQ(*saved.extra.find("effort"), *c.effort) << c.extra.dump();
      EXPECT_EQ(answer->at("effort"), *c.effort);
    }
  }
}

TEST_F(LaunchMissionTest, AFullMachineQueuesTheNewMission) {
  host.pressure = system::MemoryPressure::critical;
  auto answer = call("launch_mission", {{"project", key}, {"goal", "Add a login page"}});
  ASSERT_TRUE(answer) << answer.error();
  std::int64_t id = answer->at("id");
  EXPECT_EQ(answer->at("queued"), true);
  EXPECT_EQ(answer->at("wait"), "memory");
  EXPECT_EQ(answer->at("waitDetail").at("kind"), "memoryPressure");
  EXPECT_EQ(answer->at("ticket"), nullptr);
  EXPECT_FALSE(stored_mission(id).directory);
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));
  EXPECT_NE(log_text().find(fmt::format("#{} queued from launch_mission in ", id)), std::string::npos);
}

TEST_F(LaunchMissionTest, KeepsOnlyAcceptableAttachments) {
  testing::TempDir outside{"bm-outside"};
  fs::path inside = project.path() / "spec.txt";
  write_text(inside, "inside");
  fs::path picked = outside.path() / "picked.txt";
  write_text(picked, "picked");
  fs::path stray = outside.path() / "stray.txt";
  write_text(stray, "stray");
  fs::path link = project.path() / "link.txt";
  fs::create_symlink(inside, link);
  std::vector<fs::path> chosen = {picked};
  remember_picked_files(chosen);

  auto answer = call("launch_mission", {{"project", key},
                                        {"goal", "Use the files"},
                                        {"attachments",
                                         {inside.string(), picked.string(), stray.string(), link.string(),
                                          (project.path() / "missing.txt").string()}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("attachments"),
            Json::array({fs::canonical(inside).string(), fs::canonical(picked).string()}));
}

TEST_F(LaunchMissionTest, ASessionThatDoesNotStartIsNoFailure) {
  bodies::set_mission_session_starter([](const mission::IssueStartPlan&) { return std::optional<std::string>(); });
  auto answer = call("launch_mission", {{"project", key}, {"goal", "Add a login page"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(log_text().find(fmt::format("#{} launch_mission finished in ", answer->at("id").get<std::int64_t>())),
            std::string::npos);
  EXPECT_NE(log_text().find("(session=none)"), std::string::npos);
}

TEST_F(LaunchMissionTest, BadRequestsAreRefusedAndChangeNothing) {
  auto before = hub_files();
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"project", key}, {"goal", "  \n "}}, "Enter what you want done."},
      {{{"project", key}}, "invalid args `goal` for command `launch_mission`: command launch_mission missing required key goal"},
      {{{"project", key}, {"goal", "x"}, {"autoMode", "yes"}},
       "invalid args `autoMode` for command `launch_mission`: invalid type: string \"yes\", expected a boolean"},
      {{{"project", key}, {"goal", "x"}, {"attachments", "a.txt"}},
       "invalid args `attachments` for command `launch_mission`: invalid type: string \"a.txt\", expected a sequence"},
      {{{"project", ".hidden"}, {"goal", "x"}}, "There is no such project."},
  };
  for (const auto& c : cases) {
    auto answer = call("launch_mission", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(hub_files(), before);
  EXPECT_TRUE(started().empty());
  EXPECT_TRUE(changed_areas().empty());
}

}  // namespace
}  // namespace bm::app::commands
