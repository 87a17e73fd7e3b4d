/*
 * Asks the project_tree command for its JSON answer over hub files written by the test, and checks
 * both what the answer holds and when it is built afresh. The cache tests compare
 * sidebar_listing_builds() before and after an ask: an unchanged count means a kept tree answered,
 * one more means the tree was rebuilt. Time is moved by advancing the sidebar clock, so no test
 * sleeps. The kept trees and listings are reached through free functions and not owned by the
 * fixture, so SetUp empties them before each test.
 */
#include "commands/project_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "hub_changed.h"
#include "hub_fixture.h"
#include "project/listings.h"
#include "project/sidebar_clock.h"
#include "project/tree_cache.h"

namespace bm::app::commands {
namespace {

class ProjectTreeTest : public HubCommandsTest {
 protected:
  void SetUp() override {
    HubCommandsTest::SetUp();
    project::clear_tree_cache_for_testing();
    project::trim_listing_caches({});
  }
  // `more` lands right before the closing brace, so it must start with a comma, as in
  // `,"baseBranch":"x"`. Nothing is escaped on the way in.
  void mission(int id, std::string_view status, std::string_view more = "") {
    write_text(hub / "missions" / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"title":"M{}","goal":"g","status":"{}"{}}})", id, id, status, more));
  }
  // A refused call is recorded as a failure and yields a null Json, so the test runs on instead of
  // reading an error as an answer.
  Json tree() {
    auto answer = call("project_tree", {{"project", key}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  static std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [name, value] : object.items()) keys.push_back(name);
    return keys;
  }
};

TEST_F(ProjectTreeTest, BoostFileWordsGiveTargetAndPausedWithTheOpenMissionCount) {
  mission(1, "running");
  mission(2, "merged");
  mission(3, "waiting");
  mission(4, "planning");
  // Without a boost file the target is 4. Four missions exist but open is 2, so the count goes by
  // status.
  Json absent = tree()["boost"];
  EXPECT_EQ(absent, (Json{{"target", 4}, {"paused", 0}, {"open", 2}}));

  struct Case {
    std::string_view text;
    int target;
    int paused;
  } cases[] = {
      {"off 3", 0, 3}, {"off", 0, 0}, {"off many", 0, 0}, {"lots", 1, 0},
      {"", 0, 0},      {" \n", 0, 0}, {" 7\n", 7, 0},     {"-2", 1, 0},
  };
  // The clock stands still between cases, so each new text has to show in the very next answer.
  // "off 3" keeps 3 as paused, "off many" has no usable number and pauses 0, "lots" and "-2" fall
  // to 1, and blank text means 0.
  for (const auto& c : cases) {
    write_text(hub / "boost", c.text);
    Json boost = tree()["boost"];
    EXPECT_EQ(boost, (Json{{"target", c.target}, {"paused", c.paused}, {"open", 2}})) << "'" << c.text << "'";
  }
}

TEST_F(ProjectTreeTest, AnswerCarriesItsPartsInOrderAndLeavesOutWhatIsEmpty) {
  write_text(hub / "docs" / "Plan.md", "# Plan\n");
  mission(5, "running");
  Json answer = tree();
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"missions", "openIssues", "review", "boardUpdated", "channels",
                                                       "docs", "workflows", "epoch", "boost"}));
  EXPECT_EQ(answer["channels"].size(), 1u);
  EXPECT_EQ(answer["channels"][0]["name"], "general");
  ASSERT_EQ(answer["docs"].size(), 1u);
  EXPECT_EQ(answer["docs"][0]["name"], "Plan");
  EXPECT_TRUE(answer["workflows"].is_array());
  ASSERT_EQ(answer["missions"].size(), 1u);
  const Json& row = answer["missions"][0];
  EXPECT_EQ(row["id"], 5);
  EXPECT_EQ(row["title"], "M5");
  // An unset place is still sent, as null, while stageBase is left out of the row altogether.
  ASSERT_TRUE(row.contains("place"));
  EXPECT_TRUE(row["place"].is_null());
  EXPECT_FALSE(row.contains("stageBase"));
}

TEST_F(ProjectTreeTest, RefusedProjectNamesAnswerTheHubStoresSentence) {
  for (std::string name : {"a/b", ".hidden", ""}) {
    // The expected sentence comes from the hub store itself, so the command may not word the
    // refusal differently.
    auto expected = hub_dir_of_project(name);
    ASSERT_FALSE(expected) << name;
    auto answer = call("project_tree", {{"project", name}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), expected.error()) << name;
  }
  EXPECT_FALSE(call("project_tree", Json::object()));
}

TEST_F(ProjectTreeTest, KeptTreeAnswersWhileFreshAndChangesShowAfterwards) {
  write_text(hub / "docs" / "Notes.md", "one");
  Json first = tree();
  // The counter is compared with this starting value because other builds may already have been
  // counted.
  std::uint64_t builds = project::sidebar_listing_builds();

  // A rewrite in place changes no folder: the kept tree still answers.
  write_text(hub / "docs" / "Notes.md", "two");
  EXPECT_EQ(tree(), first);
  EXPECT_EQ(project::sidebar_listing_builds(), builds);
  EXPECT_EQ(project::tree_cache_size(), 1u);

  // Past the freshness window the tree is built again.
  project::advance_sidebar_clock_for_testing(std::chrono::milliseconds(600));
  tree();
  EXPECT_EQ(project::sidebar_listing_builds(), builds + 1);

  // A new document changes the folder, and a hub change raises the epoch.
  write_text(hub / "docs" / "Later.md", "three");
  // No clock step is needed here: the added file alone makes the kept tree stale, so both
  // documents show at once.
  EXPECT_EQ(tree()["docs"].size(), 2u);
  std::uint64_t epoch = tree()["epoch"];
  changed_hub_areas(system::data_dir(), key, {"docs"});
  EXPECT_GT(tree()["epoch"].get<std::uint64_t>(), epoch);
}

TEST_F(ProjectTreeTest, AnnouncedHubChangeDropsTheKeptTreeAndTheNextAskBuildsIt) {
  mission(1, "planning");
  Json first = tree();
  std::uint64_t builds = project::sidebar_listing_builds();
  EXPECT_EQ(tree(), first);
  EXPECT_EQ(project::sidebar_listing_builds(), builds);

  // The record changes on disk without moving any folder; only the announcement tells.
  write_text(hub / "missions" / "1.json", R"({"id":1,"title":"M1 renamed","goal":"g","status":"planning"})");
  std::uint64_t epoch = changed_hub_areas(system::data_dir(), key, {"missions"});
  // The tree is gone as soon as the change is announced, before anyone asks again.
  EXPECT_EQ(project::tree_cache_size(), 0u);
  Json after = tree();
  EXPECT_EQ(project::sidebar_listing_builds(), builds + 1);
  EXPECT_EQ(after["epoch"], epoch);
  EXPECT_EQ(after["missions"][0]["title"], "M1 renamed");
}

// Moving work keeps a tree for 250 ms, a quiet project for 500 ms.
TEST_F(ProjectTreeTest, TreeShowingMovingWorkIsReadAgainSooner) {
  write_text(hub / "docs" / "Notes.md", "text");
  tree();
  std::uint64_t quiet = project::sidebar_listing_builds();
  // 300 ms is inside the 500 ms of a quiet project, so the count stays; the same step after the
  // running mission exceeds 250 ms and forces a build.
  project::advance_sidebar_clock_for_testing(std::chrono::milliseconds(300));
  tree();
  EXPECT_EQ(project::sidebar_listing_builds(), quiet);

  mission(8, "running");
  project::advance_sidebar_clock_for_testing(std::chrono::milliseconds(600));
  ASSERT_EQ(tree()["missions"].size(), 1u);
  std::uint64_t moving = project::sidebar_listing_builds();
  EXPECT_EQ(moving, quiet + 1);
  project::advance_sidebar_clock_for_testing(std::chrono::milliseconds(300));
  tree();
  EXPECT_EQ(project::sidebar_listing_builds(), moving + 1);
}

}  // namespace
}  // namespace bm::app::commands
