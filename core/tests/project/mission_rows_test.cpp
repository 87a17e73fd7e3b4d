/*
 * Checks how a mission becomes a sidebar row: its phase, its place in the merge queue, its texts
 * and the JSON made from them. Mission files in a temporary hub are listed by sidebar_missions and
 * numbered by merge_queue_places; mission_row then joins a decoded record with that listing, the
 * places, the idle notes and the worktrees. Both fixtures trim the listing caches before each
 * test. The last tests cover the time and blank helpers on their own.
 */
#include "project/mission_rows.h"

#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/git_fixture.h"
#include "git/output.h"
#include "project/listings.h"
#include "project/record_times.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::write_file;

// The keys are put in after a comma, so they must hold at least one pair. The fixed id 1 and title
// "Fix it" are what the row tests expect back.
hub::Mission record_of(std::string_view keys) {
  auto text = fmt::format(R"({{"id":1,"title":"Fix it","goal":"g",{}}})", keys);
  auto record = hub::decode_mission(text);
  EXPECT_TRUE(record.has_value()) << keys << ": " << (record ? "" : record.error());
  return record ? std::move(*record) : hub::Mission{};
}

TEST(MissionPhase, FirstRuleThatHolds) {
  // Most rows make several rules true at once, so the order decides: merged wins over paused,
  // paused over conflict, and a waiting status over conflict. A stuck or blocked mission leaves
  // the merge queue, and then having a directory tells "working" from "notStarted".
  static const struct {
    std::string_view keys;
    std::string_view phase;
  } cases[] = {
      {R"("status":"merged","paused":true)", "merged"},
      {R"("status":"running","paused":true,"conflict":true)", "paused"},
      {R"("status":"waiting","conflict":true)", "onHold"},
      {R"("status":"running","conflict":true,"directory":"/w")", "conflict"},
      {R"("status":"running","finished":true,"branch":"b")", "waiting"},
      {R"("status":"running","finished":true,"branch":"b","stuck":true,"directory":"/w")", "working"},
      {R"("status":"running","finished":true,"branch":"b","stuck":true)", "notStarted"},
      {R"("status":"running","finished":true,"branch":"b","blocked":"x","directory":"/w")", "working"},
      {R"("status":"planning")", "notStarted"},
  };
  for (const auto& c : cases) EXPECT_EQ(mission_phase_text(mission_phase(record_of(c.keys))), c.phase) << c.keys;
}

class MergeQueue : public ::testing::Test {
 protected:
  // Without this, a listing kept from an earlier test could answer for a later one.
  void SetUp() override { trim_listing_caches({}); }
  // Writes a running mission whose file name and "id" agree; the keys must hold at least one pair,
  // as a comma comes before them.
  void mission(int id, std::string_view keys) {
    write_file(hub / "missions" / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"title":"M","goal":"g","status":"running",{}}})", id, keys));
  }
  testing::TempDir dir;
  // Built from dir, so it has to be declared after it. The folder itself is not made here.
  fs::path hub = dir / "hub";
};

TEST_F(MergeQueue, PlacesFollowLinedTimesThenIdsWithinEachBase) {
  mission(1, R"("finished":true,"branch":"a","baseDirectory":"/r","baseBranch":"main","lined":30)");
  mission(2, R"("finished":true,"branch":"b","baseDirectory":"/r","baseBranch":"main","lined":10)");
  mission(3, R"("finished":true,"branch":"c","baseDirectory":"/r","baseBranch":"main","lined":30)");
  mission(4, R"("finished":true,"branch":"d","baseDirectory":"/r","baseBranch":"dev","updated":99)");
  mission(5, R"("finished":true,"branch":"e","baseDirectory":"/r","baseBranch":"main","stuck":true)");
  mission(6, R"("finished":false,"branch":"f","baseDirectory":"/r","baseBranch":"main")");
  mission(7, R"("finished":true,"branch":"g","baseDirectory":"/r","baseBranch":"main","updated":20)");
  // On main the order is 2 (lined 10), 7 (no lined time, so its updated time 20 stands in), then 1
  // and 3, which tie at 30 and go by id. Mission 4 is alone on dev and so is first there. Mission
  // 5 is stuck and 6 is unfinished, so neither has a place.
  MergePlaces places = merge_queue_places(sidebar_missions(hub));
  EXPECT_EQ(places, (MergePlaces{{2, 1}, {7, 2}, {1, 3}, {3, 4}, {4, 1}}));
}

// No mission is written, so the hub folder does not even exist, and the listing must cope with
// that.
TEST_F(MergeQueue, NoMissionsNoPlaces) { EXPECT_TRUE(merge_queue_places(sidebar_missions(hub)).empty()); }

class MissionRows : public ::testing::Test {
 protected:
  void SetUp() override { trim_listing_caches({}); }
  // Builds the row straight from the keys. The record is not written to the hub and no test of
  // this fixture writes a mission, so places and idle notes reach the row only through the
  // arguments.
  MissionRow row_of(std::string_view keys, const MergePlaces& places = {}, const IdlePrompt& idle = {},
                    const std::vector<git::WorktreeEntry>& worktrees = {}) {
    return mission_row(hub, record_of(keys), sidebar_missions(hub), places, idle, worktrees);
  }
  testing::TempDir dir;
  fs::path hub = dir / "hub";
};

TEST_F(MissionRows, ExtraKeysReadWithTheirDefaults) {
  // An empty display title falls back to the title, docs drop the entry that is no text, the
  // digits "42" become a number, and an empty hook problem counts as none. One criterion is enough
  // to end drafting.
  MissionRow row =
      row_of(R"("status":"running","displayTitle":"","progress":"  two  blanks\nand\ttab ","docs":[3,"plan.md"],)"
             R"("workflowRun":"42","hookProblem":"","criteria":[{"id":1,"text":"t"}])");
  EXPECT_EQ(row.title, "Fix it");
  EXPECT_EQ(row.progress, "two blanks and tab");
  EXPECT_EQ(row.docs, std::vector<std::string>{"plan.md"});
  EXPECT_EQ(row.workflow, 42u);
  EXPECT_FALSE(row.hook_problem);
  EXPECT_FALSE(row.drafting);

  // "4a2" must read as no run at all, not as the 4 it starts with, and a progress that is no text
  // becomes empty.
  MissionRow other = row_of(R"("status":"running","displayTitle":"Shown","workflowRun":"4a2","progress":7)");
  EXPECT_EQ(other.title, "Shown");
  EXPECT_FALSE(other.workflow);
  EXPECT_EQ(other.progress, "");
  EXPECT_TRUE(other.drafting);  // no criteria
}

TEST_F(MissionRows, JsonKeysInOrderWithNullsAndOmissions) {
  MissionRow row = row_of(R"("status":"planning")");
  Json json = mission_row_to_json(row);
  // Collected in the order the object gives them, so the comparison fixes the order as well as the
  // set. Place and directory stay as null when unset, while keys such as "wait" and "resting" are
  // left out.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "phase", "place", "directory", "branch", "baseBranch",
                                            "agent", "stuck", "blocked", "queued", "finished", "drafting", "progress",
                                            "stage", "updated"}));
  EXPECT_TRUE(json["place"].is_null());
  EXPECT_TRUE(json["directory"].is_null());
  EXPECT_EQ(json["updated"], 0);
  EXPECT_EQ(json["phase"], "notStarted");
}

TEST_F(MissionRows, PlaceRestingWaitAndUpdatedReachTheRow) {
  IdlePrompt idle;
  // Notes are keyed by mission id; the one for mission 1 is what makes the row resting.
  idle.notes[1] = "thinking";
  MissionRow row = row_of(R"("status":"running","updated":0.5,"memoryWait":"memory",)"
                          R"("memoryWaitDetail":{"kind":"queueAhead","ahead":2,"room":1})",
                          MergePlaces{{1, 3}}, idle);
  Json json = mission_row_to_json(row);
  EXPECT_EQ(json["place"], 3);
  EXPECT_EQ(json["resting"], true);
  // Half a second is 500 ms on top of 978307200000, the value a stored time of 0 becomes.
  EXPECT_EQ(json["updated"], 978307200500u);
  EXPECT_EQ(json["wait"], "memory");
  // Only the kind is checked, so the sentence can be reworded freely.
  EXPECT_TRUE(json["waitReason"].is_string());
  EXPECT_EQ(json["waitDetail"]["kind"], "queueAhead");
  EXPECT_EQ(json["waitDetail"]["ahead"], 2);
}

TEST_F(MissionRows, DirectoryNamedAsTheWorktreeListNamesIt) {
  git::testing::Repo repo;
  fs::path linked = dir / "linked";
  repo.git({"worktree", "add", "-q", "-b", "m-1", linked.string()});
  auto worktrees = git::list_worktrees_porcelain(repo.path(), false).value_or(std::vector<git::WorktreeEntry>{});
  // Git lists the main worktree first, so index 1 below is the linked one. A failed listing
  // becomes an empty list and stops here, before the index is used.
  ASSERT_EQ(worktrees.size(), 2u);

  fs::path through_link = dir / "alias";
  // The mission names the worktree through a link, yet the row must give the path as git wrote it,
  // so that the two match as texts.
  fs::create_directory_symlink(linked, through_link);
  MissionRow row =
      row_of(fmt::format(R"("status":"running","directory":"{}")", through_link.string()), {}, {}, worktrees);
  EXPECT_EQ(row.directory, worktrees[1].path);
  EXPECT_EQ(row.phase, MissionPhase::working);

  // The folder must exist, because canonical throws on a missing path. As it is in no worktree
  // listed, the row gives its resolved path, without the "/./".
  fs::create_directories(dir / "hub");
  MissionRow elsewhere =
      row_of(fmt::format(R"("status":"running","directory":"{}/./hub")", dir.path().string()), {}, {}, worktrees);
  EXPECT_EQ(elsewhere.directory, fs::canonical(dir / "hub").string());
  // An empty directory stays empty and is not resolved to the current folder.
  EXPECT_EQ(row_of(R"("status":"running","directory":"")").directory, "");
}

TEST_F(MissionRows, StageOnlyForRunningOrGradedMissions) {
  EXPECT_EQ(row_of(R"("status":"running","mergeWait":"behind 2 merges")").stage, "behind 2 merges");
  EXPECT_EQ(row_of(R"("status":"running","paused":true,"mergeWait":"behind 2 merges")").stage, "");
  EXPECT_EQ(row_of(R"("status":"planning","mergeWait":"behind 2 merges")").stage, "");
  // A waiting mission gets a stage only from its grading, and the stage starts at the grading's
  // own time.
  MissionRow graded = row_of(R"("status":"waiting","grading":{"at":10})");
  EXPECT_FALSE(graded.stage.empty());
  EXPECT_EQ(graded.stage_since, window_millis(10.0));
}

TEST(WindowMillis, StoredTimesBecomeUnixMilliseconds) {
  // Stored seconds are shifted by 978307200 and rounded to the nearest millisecond: 0.0004 s falls
  // back to 0 ms and 0.0006 s goes up to 1. NaN, an absent time and a result below zero all give
  // 0, and a huge one stops at the signed 64-bit maximum.
  EXPECT_EQ(window_millis(0.0), 978307200000u);
  EXPECT_EQ(window_millis(0.0004), 978307200000u);
  EXPECT_EQ(window_millis(0.0006), 978307200001u);
  EXPECT_EQ(window_millis(std::nan("")), 0u);
  EXPECT_EQ(window_millis(-978307201.0), 0u);
  EXPECT_EQ(window_millis(1e300), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(window_millis(std::optional<double>()), 0u);
}

TEST(CollapseSpaces, UnicodeWhiteSpaceRunsBecomeOneBlank) {
  // A no-break space in front is dropped, and an em space next to an ideographic space becomes one
  // plain blank. The Korean text shows that characters of several bytes come through whole.
  EXPECT_EQ(collapse_spaces("\u00a0 a\u2003\u3000b \n"), "a b");
  EXPECT_EQ(collapse_spaces("한국어  단어"), "한국어 단어");
  EXPECT_EQ(collapse_spaces(" \t "), "");
}

}  // namespace
}  // namespace bm::project
