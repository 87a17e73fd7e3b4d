/*
 * Checks the lookups that tie a session to its mission and the small facts derived from a mission
 * record. Sessions are matched by agent name or by working folder, and each test makes one of the
 * two useless so that the other decides. The remaining tests cover labels, the finish setting in
 * the hub folder, and the facts read from a single mission's JSON.
 */
#include "store/store_mission_facts.h"

#include "store_fixture.h"

namespace bm::mcp {
namespace {

using testing::write_text;

using MissionLookups = testing::StoreTest;

TEST_F(MissionLookups, TheAgentsNewestOpenMission) {
  put_mission({{"id", 3}, {"status", "running"}, {"agent", "ann"}});
  put_mission({{"id", 8}, {"status", "planning"}, {"agent", "ann"}});
  put_mission({{"id", 9}, {"status", "merged"}, {"agent", "ann"}});
  put_mission({{"id", 10}, {"status", "running"}, {"agent", "bob"}});
  // No mission uses /nowhere, so the agent name decides. Mission 9 is newer but merged and 10
  // belongs to bob, which leaves 8 ahead of 3.
  auto found = find_session_mission(ctx, "ann", "/nowhere");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 8);
  auto json = session_mission_json(ctx, "ann", "/nowhere");
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["id"], 8);
  EXPECT_FALSE(find_session_mission(ctx, "carl", "/nowhere"));
}

TEST_F(MissionLookups, TheWorkingFolderNamesAMissionWithABranch) {
  auto wt = data() / "wt";
  std::filesystem::create_directories(wt);
  std::filesystem::create_directory_symlink(wt, data() / "via");
  put_mission({{"id", 5}, {"status", "running"}, {"directory", wt.string()}, {"branch", "b"}});
  put_mission({{"id", 6}, {"status", "running"}, {"directory", wt.string()}});
  // The session arrives through a symlink while the mission stores the real path, so the two must
  // resolve to the same folder. Mission 6 has the higher number but no branch, so 5 is chosen.
  auto found = find_session_mission(ctx, "nobody", data() / "via");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 5);

  // This folder does not exist, so the match rests on the path text, with the doubled and trailing
  // slashes ignored.
  put_mission({{"id", 7}, {"status", "running"}, {"directory", "/repo/gone/"}, {"branch", "b"}});
  EXPECT_EQ(find_session_mission(ctx, "nobody", "/repo//gone")->id, 7);
}

TEST_F(MissionLookups, LabelsAndKeys) {
  EXPECT_EQ(mission_json_label(ctx, {{"id", 12}}), "mission 12");
  // The mission passed in holds just its id, so the longer label comes from finding the stored
  // issue that links to it.
  put_issue({{"id", 40}, {"mission", 12}});
  EXPECT_EQ(mission_json_label(ctx, {{"id", 12}}), "BRI-40 (mission 12)");
  EXPECT_EQ(ticket_key_of_number(ctx, -3), "BRI--3");
  EXPECT_EQ(ticket_key_of_number(ctx, 40), "BRI-40");
}

TEST_F(MissionLookups, FinishChoice) {
  // The content is trimmed but matched by exact case: " push " counts and "PR" does not. Whatever
  // is not recognised, including an invalid UTF-8 byte or a missing file, falls back to merge.
  struct {
    const char* content;
    const char* choice;
  } cases[] = {{"pr\n", "pr"}, {" push ", "push"}, {"PR", "merge"}, {"", "merge"}, {"\xff", "merge"}, {"merge", "merge"}};
  for (const auto& c : cases) {
    write_text(ctx.hub_dir / "finish", c.content);
    EXPECT_EQ(hub_finish_choice(ctx.hub_dir), c.choice) << c.content;
  }
  std::filesystem::remove(ctx.hub_dir / "finish");
  EXPECT_EQ(hub_finish_choice(ctx.hub_dir), "merge");
}

TEST(MissionLineFactsTest, BegunAndStamps) {
  auto facts = [](const char* text) { return mission_line_facts(Json::parse(text)); };
  // Status planning with an empty agent does not count as begun, so finished alone makes the
  // difference between these two lines.
  EXPECT_TRUE(facts(R"({"status":"planning","agent":"","finished":true})").begun);
  EXPECT_FALSE(facts(R"({"status":"planning","agent":"","finished":false})").begun);
  EXPECT_TRUE(facts(R"({"status":"merged"})").begun);
  EXPECT_TRUE(facts(R"({"directory":"/w"})").begun);
  // The stamp is the first number found in lined, lineSince and updated, in that order. The text
  // "soon" is skipped rather than read as 0, so this record yields 4, and the next one, without
  // lineSince, yields 5.
  EXPECT_EQ(facts(R"({"lined":"soon","lineSince":4,"updated":5})").line_stamp, 4.0);
  EXPECT_EQ(facts(R"({"lined":"soon","updated":5})").line_stamp, 5.0);
  EXPECT_EQ(facts(R"({"lined":3,"updated":5})").line_stamp, 3.0);
  EXPECT_FALSE(facts(R"({})").line_stamp);
  EXPECT_EQ(facts(R"({"created":7})").created, 7.0);
}

}  // namespace
}  // namespace bm::mcp
