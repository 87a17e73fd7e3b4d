/*
 * Runs the launch_mission and start_new_mission commands through the fixture's call() and compares
 * the answer with what was stored. Each accepted request is followed through the mission in the
 * hub, the session plans handed to the starter, the areas announced as changed and the log. Both
 * commands can start a mission at once or queue it when memory is short; start_new_mission can
 * also keep it for later, and it answers with the project's mission list instead of one mission.
 * The fixture's lists grow over a whole test, so later checks in a test include the effects of
 * earlier calls.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "attachment_paths.h"
#include "hub/issue_store.h"
#include "mission_fixture.h"

namespace bm::app::commands {
namespace {

using LaunchMissionTest = MissionCommandsTest;

// The agent name is sent with spaces around it and has to come out as plain "codex" both in the
// stored mission and in the session plan.
TEST_F(LaunchMissionTest, StartsATypedRequestAtOnce) {
  auto answer = call("launch_mission", {{"project", key}, {"goal", "Add a login page"}, {"agent", "  codex "}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_object());
  // Collected in order, so the answer's key order is checked as well as its content.
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mission", "sessionId", "directory"}));
  const Json& view = answer->at("mission");
  std::int64_t id = view.at("id");
  EXPECT_EQ(answer->at("sessionId"), fmt::format("session-{}", id));
  hub::Mission saved = stored_mission(id);
  EXPECT_EQ(*saved.extra.find("engine"), "codex");
  // An ASSERT, because the lines below dereference the directory.
  ASSERT_TRUE(saved.directory);
  EXPECT_TRUE(fs::is_directory(*saved.directory));
  EXPECT_FALSE(saved.extra.contains("memoryWait"));
  // Started with its worktree, it no longer waits in the start queue.
  EXPECT_FALSE(saved.queued.has_value());
  EXPECT_FALSE(view.contains("queued"));
  EXPECT_EQ(answer->at("directory"), *saved.directory);
  EXPECT_EQ(view.at("directory"), *saved.directory);
  std::int64_t issue = view.at("issueId");
  // The ticket joins the hub's prefix and the issue number with a dash, so prefix AB and issue 7
  // would give AB-7.
  EXPECT_EQ(view.at("ticket"), fmt::format("{}-{}", hub::ticket_prefix(hub), issue));
  EXPECT_EQ(stored(issue).mission, id);
  EXPECT_EQ(stored(issue).comments.at(0).author, "Me");

  auto plans = started();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].mission, id);
  EXPECT_EQ(plans[0].engine, "codex");
  // One announcement that names both areas, since the start also made a worktree. A queued or kept
  // mission announces "missions" alone.
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"})}));
  std::string log = log_text();
  auto line = log.find(fmt::format("#{} launch_mission finished in ", id));
  ASSERT_NE(line, std::string::npos);
  // The search begins at the place found above, so a session note from earlier in the log cannot
  // satisfy it.
  EXPECT_NE(log.find(fmt::format("ms (session=session-{})", id), line), std::string::npos);
}

// Automatic mode is on when the key is missing or null and off on an explicit false, except that a
// goal loop turns it back on: autoMode false with goalLoop true is stored as auto true. Effort is
// trimmed, and a blank one counts as not given.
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
    // Lays the row's keys over the common arguments, so an empty object tests the plain defaults.
    args.update(c.extra);
    auto answer = call("launch_mission", args);
    ASSERT_TRUE(answer) << answer.error();
    hub::Mission saved = stored_mission(answer->at("mission").at("id"));
    EXPECT_EQ(*saved.extra.find("auto"), c.auto_mode) << c.extra.dump();
    // Looks at whether the key is there, not at its value: without a goal loop nothing is written
    // for it.
    EXPECT_EQ(saved.extra.contains("goalLoop"), c.goal_loop) << c.extra.dump();
    if (c.effort) {
      EXPECT_EQ(*saved.extra.find("effort"), *c.effort) << c.extra.dump();
      EXPECT_EQ(answer->at("mission").at("effort"), *c.effort);
    }
  }
}

// Critical memory pressure does not refuse the request. The mission and its issue are created, but
// the start is put off, so there is no worktree, session or plan yet.
TEST_F(LaunchMissionTest, AFullMachineQueuesTheNewMission) {
  host.pressure = system::MemoryPressure::critical;
  auto answer = call("launch_mission", {{"project", key}, {"goal", "Add a login page"}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& view = answer->at("mission");
  std::int64_t id = view.at("id");
  EXPECT_EQ(view.at("queued"), true);
  EXPECT_EQ(view.at("wait"), "memory");
  EXPECT_EQ(view.at("waitDetail").at("kind"), "memoryPressure");
  // No key is passed for a queued mission: its issue is found by the mission's number.
  EXPECT_EQ(view.at("ticket"), hub::issue_ticket_key(hub, id).value_or("(no issue names the mission)"));
  EXPECT_TRUE(view.at("ticket").is_string());
  // Both keys stay in the answer with a null value, so a caller can read them the same way for a
  // started and a queued mission.
  EXPECT_EQ(answer->at("sessionId"), nullptr);
  EXPECT_EQ(answer->at("directory"), nullptr);
  EXPECT_FALSE(stored_mission(id).directory);
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));
  EXPECT_NE(log_text().find(fmt::format("#{} queued from launch_mission in ", id)), std::string::npos);
}

// The budget's counts of other projects are taken afresh from their hubs before a start,
// so places that stale counts still hold do not queue it.
TEST_F(LaunchMissionTest, AStartIsWeighedAgainstFreshCountsOfTheOtherProjects) {
  testing::TempDir other_project{"bm-other"};
  fs::path other_hub = hub::hub_folder_name(other_project.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other_project.path()));
  // The gate knows a project by the name of its hub folder, so the stale count below has to be set
  // under this name.
  const std::string other = other_hub.filename().string();
  struct Case {
    std::string stale_project;
    const char* what;
  };
  const Case cases[] = {{other, "a project whose missions all ended"}, {"gone-project", "a project that is gone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A count of 1000 stands for places that are no longer in use. The start can go through only
    // if the count is replaced first: by zero from the other project's hub, which has no missions,
    // or by dropping the project that has no hub.
    gate.set_running_missions(c.stale_project, 1000);
    auto answer = call("launch_mission", {{"project", key}, {"goal", std::string("Work beside ") + c.what}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->at("mission").contains("queued")) << answer->dump();
    EXPECT_TRUE(answer->at("directory").is_string()) << answer->dump();
  }
  // One plan for each row, so both missions really started and neither was left waiting.
  EXPECT_EQ(started().size(), 2u);
  // Removed by hand so that the extra project is not counted in later tests.
  fs::remove_all(other_hub);
}

// Of five paths two survive: the file inside the project, and the outside file that was remembered
// as picked. The outside file nobody picked, the symbolic link and the missing file are dropped
// without failing the launch.
TEST_F(LaunchMissionTest, KeepsOnlyAcceptableAttachments) {
  testing::TempDir outside{"bm-outside"};
  fs::path inside = project.path() / "brief.txt";
  write_text(inside, "inside");
  fs::path picked = outside.path() / "picked.txt";
  write_text(picked, "picked");
  fs::path stray = outside.path() / "stray.txt";
  write_text(stray, "stray");
  fs::path link = project.path() / "link.txt";
  // The link points at a file that is accepted under its own path, so its absence from the result
  // is due to being a link and not to its target.
  fs::create_symlink(inside, link);
  std::vector<fs::path> chosen = {picked};
  // Has to come before the call, since it is what sets picked.txt apart from stray.txt in the same
  // folder.
  remember_picked_files(chosen);

  auto answer = call("launch_mission", {{"project", key},
                                        {"goal", "Use the files"},
                                        {"attachments",
                                         {inside.string(), picked.string(), stray.string(), link.string(),
                                          (project.path() / "missing.txt").string()}}});
  ASSERT_TRUE(answer) << answer.error();
  // The expected paths are made canonical because the temporary folder may itself be reached
  // through a link. The order is the one in which they were sent.
  EXPECT_EQ(answer->at("mission").at("attachments"),
            Json::array({fs::canonical(inside).string(), fs::canonical(picked).string()}));
}

TEST_F(LaunchMissionTest, ASessionThatDoesNotStartIsNoFailure) {
  // Stands for a session that could not be started: the plan is taken but no session id comes
  // back. The mission is still launched, with a null id in the answer and "none" in the log.
  bodies::set_mission_session_starter([](const mission::IssueStartPlan&) { return std::optional<std::string>(); });
  auto answer = call("launch_mission", {{"project", key}, {"goal", "Add a login page"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("sessionId"), nullptr);
  EXPECT_NE(log_text().find(fmt::format("#{} launch_mission finished in ",
                                        answer->at("mission").at("id").get<std::int64_t>())),
            std::string::npos);
  EXPECT_NE(log_text().find("(session=none)"), std::string::npos);
}

TEST_F(LaunchMissionTest, BadRequestsAreRefusedAndChangeNothing) {
  // A snapshot of the hub's files, compared at the end of the test to show that no refused request
  // left a mission or an issue behind.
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
  // The rows cover a blank goal, a missing one, two values of the wrong type and an unknown
  // project. The success check is an ASSERT because error() may be read only when the answer holds
  // no value.
  for (const auto& c : cases) {
    auto answer = call("launch_mission", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(hub_files(), before);
  EXPECT_TRUE(started().empty());
  EXPECT_TRUE(changed_areas().empty());
}

using StartNewMissionTest = MissionCommandsTest;

// The same command twice: first with a blank agent, which is accepted and started, then with
// runNow false, which stores the mission and goes no further.
TEST_F(StartNewMissionTest, StartsAtOnceUnlessKeptForLater) {
  auto answer = call("start_new_mission", {{"project", key}, {"goal", "Add a login page"}, {"agent", "   "}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_array());
  ASSERT_EQ(answer->size(), 1u);
  std::int64_t first = answer->at(0).at("id");
  EXPECT_EQ(answer->at(0).at("phase"), "working");
  EXPECT_TRUE(stored_mission(first).directory);
  EXPECT_EQ(started().size(), 1u);

  answer = call("start_new_mission", {{"project", key}, {"goal", "Write the docs"}, {"runNow", false}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  // The new mission comes first in the list, so index 0 is now the kept one and not the one
  // started above.
  std::int64_t later = answer->at(0).at("id");
  EXPECT_NE(later, first);
  hub::Mission kept = stored_mission(later);
  EXPECT_EQ(kept.status, "planning");
  EXPECT_FALSE(kept.directory);
  // Neither choice was sent, so neither key is written, and the mission does not record a default
  // as if it had been chosen.
  EXPECT_FALSE(kept.extra.contains("auto"));
  EXPECT_FALSE(kept.extra.contains("goalLoop"));
  // Still the one plan from the first call; keeping a mission for later starts no session.
  EXPECT_EQ(started().size(), 1u);
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"}), Json::array({"missions"})}));
}

// A goal ending in "/goal" asks for a goal loop, and the marker is cut from the stored text. An
// explicit autoMode false is stored as given here, unlike the launch_mission row that combines it
// with goalLoop. An effort of "default" or of blanks leaves no key.
TEST_F(StartNewMissionTest, KeptForLaterRecordsTheChoices) {
  struct Case {
    Json extra;
    Json goal_loop;  // null: no key
    Json auto_key;
    Json engine;
    Json effort;
  } cases[] = {
      {{{"goal", "Make it faster /goal"}}, true, true, nullptr, nullptr},
      {{{"goal", "Make it faster /goal"}, {"autoMode", false}}, true, false, nullptr, nullptr},
      {{{"goalLoop", true}, {"effort", "default"}}, true, true, nullptr, nullptr},
      {{{"effort", "   "}, {"agent", "codex"}}, nullptr, nullptr, "codex", nullptr},
      {{{"effort", "high"}, {"autoMode", true}}, nullptr, true, nullptr, "high"},
  };
  for (const auto& c : cases) {
    Json args = {{"project", key}, {"goal", "Make it faster"}, {"runNow", false}};
    // A row that has its own goal replaces the common one here.
    args.update(c.extra);
    auto answer = call("start_new_mission", args);
    ASSERT_TRUE(answer) << answer.error();
    hub::Mission kept = stored_mission(answer->at(0).at("id"));
    // A missing key reads as null, which lets one comparison cover both "not written" and "written
    // with this value".
    auto value = [&](const char* name) { return kept.extra.find(name) ? *kept.extra.find(name) : Json(nullptr); };
    EXPECT_EQ(value("goalLoop"), c.goal_loop) << c.extra.dump();
    EXPECT_EQ(value("auto"), c.auto_key) << c.extra.dump();
    EXPECT_EQ(value("engine"), c.engine) << c.extra.dump();
    EXPECT_EQ(value("effort"), c.effort) << c.extra.dump();
    EXPECT_EQ(kept.goal.find("/goal"), std::string::npos) << kept.goal;
  }
  EXPECT_TRUE(started().empty());
}

// Queuing must not change the shape of the answer: it is still the list, with the new mission in
// it and the reason for its wait.
TEST_F(StartNewMissionTest, AFullMachineQueuesAndStillAnswersTheList) {
  host.pressure = system::MemoryPressure::critical;
  auto answer = call("start_new_mission", {{"project", key}, {"goal", "Add a login page"}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ(answer->at(0).at("wait"), "memory");
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));
}

// A number is not taken for a boolean, so runNow 1 is refused instead of being read as true. The
// unchanged files show that each refusal came before anything was stored.
TEST_F(StartNewMissionTest, RefusalsChangeNothing) {
  auto before = hub_files();
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"project", key}, {"goal", " "}}, "Enter what you want done."},
      {{{"project", key}, {"goal", "x"}, {"runNow", 1}},
       "invalid args `runNow` for command `start_new_mission`: invalid type: integer `1`, expected a boolean"},
      {{{"project", "nope/x"}, {"goal", "x"}}, "There is no such project."},
  };
  for (const auto& c : cases) {
    auto answer = call("start_new_mission", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(hub_files(), before);
}

}  // namespace
}  // namespace bm::app::commands
