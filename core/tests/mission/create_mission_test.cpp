/*
 * Creates missions in a hub with a real git repository and checks what ends up on disk. A goal or
 * an issue gives the title, a base branch is chosen, a number is claimed together with the first
 * record, and the saved mission is linked to a card. An issue that follows up a counterexample
 * also brings criteria from the followed mission. Bad input has to be refused with a message, and
 * a creator that dies must not leave a file that cannot be read.
 */
#include "mission/launch/create_mission.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../git/git_fixture.h"
#include "../hub/record_test_support.h"
#include "git/protected.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission_test_support.h"
#include "support/env.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class CreateMission : public testing::ProjectHubTest {
 protected:
  // The full ref name is verified, so a branch that merely ends in the same name does not count.
  bool branch_exists(const std::string& name) {
    return bm::git::testing::git_try(repo.path(), {"show-ref", "--verify", "--quiet", "refs/heads/" + name}).first;
  }
};

TEST_F(CreateMission, AGoalBecomesAQueuedPlanningMissionOnTheWorkBranch) {
  auto m = create_mission(hub, "  Add a login page\r\nwith a form  \n", std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, 1);
  EXPECT_EQ(m->title, "Add a login page");
  // The goal is trimmed at its ends only and keeps the carriage return inside, while the title
  // drops it. That makes 16 + 2 + 11 = 29 characters, the count in the log line.
  EXPECT_EQ(m->goal, "Add a login page\r\nwith a form");
  EXPECT_EQ(m->status, "planning");
  EXPECT_EQ(m->queued, true);
  EXPECT_EQ(m->base_directory, repo.path().string());
  EXPECT_EQ(m->base_branch, "brindlemor-work");  // main is never a base
  EXPECT_TRUE(branch_exists("brindlemor-work"));
  EXPECT_TRUE(m->created);
  EXPECT_FALSE(m->agent);
  EXPECT_FALSE(m->directory);
  EXPECT_EQ(*hub::read_mission_file(hub.hub_folder, 1), *m);
  EXPECT_EQ(log_count("1 created (goal 29 chars), merges into 'brindlemor-work'"), 1u);
  // Its card is on the board.
  EXPECT_EQ(hub::find_issue_number(hub.hub_folder, 1).has_value(), true);
}

// The goal is checked before a number is claimed, so not even the missions folder is made.
TEST_F(CreateMission, AnEmptyGoalTouchesNothing) {
  auto m = create_mission(hub, " \n\t \r\n", std::nullopt);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "A mission needs a goal.");
  EXPECT_FALSE(fs::exists(hub.hub_folder / "missions"));
}

// The cut counts characters, not bytes: a Korean syllable takes three bytes in UTF-8, so sixty of
// them keep 180 bytes and none is split. Exactly sixty characters stay whole; the ellipsis comes
// only when something was cut.
TEST_F(CreateMission, TitlesAreCutAtSixtyCharacters) {
  std::string sixty(60, 'a');
  std::string korean;
  for (int i = 0; i < 61; ++i) korean += "한";
  struct {
    std::string text;
    std::string title;
  } cases[] = {
      {sixty, sixty},
      {sixty + "b", sixty + "…"},
      {korean, korean.substr(0, 60 * 3) + "…"},
      {"first\r\nsecond", "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(mission_title_from(first_text_line(c.text)), c.title) << c.text;
}

// Only names made of a number and ".json" count, so "9.txt" and "notes.json" are passed over. The
// highest is 7, which gives 8; the gap from 3 to 6 is not filled, and a file counts even when it
// is empty.
TEST_F(CreateMission, NumbersGoAboveTheHighestFileAndAreNeverShared) {
  fs::create_directories(hub.hub_folder / "missions");
  for (const char* name : {"1.json", "2.json", "7.json", "notes.json", "9.txt"})
    write_bytes(hub.hub_folder / "missions" / name, "");
  auto record = [](std::int64_t n) { return fmt::format("record {}", n); };
  auto n = reserve_mission_number(hub, record);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 8);
  EXPECT_EQ(bm::testing::read_bytes(hub.hub_folder / "missions" / "8.json"), "record 8");
  EXPECT_EQ(*reserve_mission_number(hub, record), 9);
}

// A creator dies while the new number's record is written, or just after the claim: it
// leaves no empty mission file, and the number goes to the next mission or stays its own.
TEST_F(CreateMission, AKilledCreatorLeavesNoEmptyMissionFile) {
  fs::path missions = hub.hub_folder / "missions";
  fs::create_directories(missions);
  auto die = [&](bool during_write) {
    int status = bm::testing::killed_child_status(during_write, [&] {
      hub::Mission m;
      m.title = "left behind";
      m.goal = "left behind";
      m.status = "planning";
      (void)reserve_mission_number(hub, [&](std::int64_t n) {
        // The number is known only inside the callback, so the id is set there and the record is
        // complete when it is written.
        m.id = n;
        return hub::encode_mission(m);
      });
    });
    // Makes sure that the child really was killed; one that finished normally would leave nothing
    // for the test to prove.
    EXPECT_TRUE(WIFSIGNALED(status));
  };
  // Each numbered file must decode and hold the id its name gives. An empty or half-written file
  // would fail here.
  auto every_file_reads = [&] {
    for (const auto& [n, path] : hub::numbered_json_files(missions)) {
      auto read = hub::read_mission_file(hub.hub_folder, n);
      ASSERT_TRUE(read) << path << " holds \"" << bm::testing::read_bytes(path) << "\"";
      EXPECT_EQ(read->id, n);
    }
  };
  // Death during the write comes before the claim, so number 1 is still free for the next mission.
  die(true);
  every_file_reads();
  auto first = create_mission(hub, "first goal", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, 1) << "the number of the creator that died is not lost";
  // Death after the claim leaves a whole record as mission 2, so the next one gets 3.
  die(false);
  every_file_reads();
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 2)->goal, "left behind");
  auto third = create_mission(hub, "third goal", std::nullopt);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->id, 3);
  every_file_reads();
}

// The issue's title wins over the goal's first line and is cut at sixty characters like any other.
// The new mission's number is written back to the issue, which then serves as its card.
TEST_F(CreateMission, AnIssueGivesTheTitleAndTheLinkAndItsFollowUp) {
  auto issue = hub::create_issue(hub.hub_folder, std::string(70, 'x'), "body", "Me");
  ASSERT_TRUE(issue);
  issue->extra.set("followUpOf", 4);
  auto m = create_mission(hub, "a different first line", *issue);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->title, std::string(60, 'x') + "…");
  EXPECT_EQ(m->extra.find("followUpOf")->get<std::int64_t>(), 4);
  EXPECT_EQ(hub::read_hub_issue(hub.hub_folder, issue->id)->mission, m->id);
  EXPECT_EQ(hub::read_issues(hub.hub_folder).size(), 1u);  // no second card

  auto text = hub::create_issue(hub.hub_folder, "t", "", "Me");
  // A link given as a string is not taken over, although the mission itself is still made.
  text->extra.set("followUpOf", "4");
  auto other = create_mission(hub, "goal", *text);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->extra.contains("followUpOf"));
}

TEST_F(CreateMission, ACounterexampleFollowUpTakesTheFollowedCriteria) {
  auto first = create_mission(hub, "first", std::nullopt);
  ASSERT_TRUE(first);
  hub::Mission followed = *first;
  followed.criteria.push_back(testing::criterion(1, "works"));
  followed.criteria.back().check = "true";
  // Set as passed so that the new mission can show that the verdict is not copied with the check.
  followed.criteria.back().passed = true;
  followed.criteria.back().extra.set("quiet", true);
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, followed));
  auto issue = hub::create_issue(hub.hub_folder, "again", "", "Me");
  issue->extra.set("followUpOf", first->id);
  // Shorter than the eight characters a commit is cut to, so it appears whole in the check.
  issue->extra.set("counterexampleCommit", "abc123");
  auto m = create_mission(hub, "fix the counterexample", *issue);
  ASSERT_TRUE(m) << m.error();
  // A reproduction test first, then every checked criterion of the followed mission.
  ASSERT_EQ(m->criteria.size(), 2u);
  EXPECT_EQ(m->criteria[0].check, "git diff --name-only abc123 HEAD -- | grep -Eiq 'test|spec'");
  EXPECT_TRUE(m->criteria[1].text.ends_with("still holds: works")) << m->criteria[1].text;
  EXPECT_FALSE(m->criteria[1].passed);
  EXPECT_TRUE(m->criteria[1].extra.contains("quiet"));

  // Text that is no commit name never reaches a shell check.
  auto forged = hub::create_issue(hub.hub_folder, "forged", "", "Me");
  forged->extra.set("followUpOf", first->id);
  forged->extra.set("counterexampleCommit", "$(rm -rf ~)");
  auto refused = create_mission(hub, "forged counterexample", *forged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The counterexample commit $(rm -rf ~) is not a commit name.");

  auto blank = hub::create_issue(hub.hub_folder, "blank", "", "Me");
  blank->extra.set("followUpOf", first->id);
  // White space counts as no commit at all, not as a bad one: the mission is made without
  // criteria, though it still follows another.
  blank->extra.set("counterexampleCommit", "   ");
  auto plain = create_mission(hub, "no counterexample", *blank);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->criteria.empty());
}

TEST_F(CreateMission, TheBaseBranchFollowsTheTargetFile) {
  // The project stands on "feature" for the table, so that falling back to the current branch can
  // be told apart from using the work branch.
  repo.git({"checkout", "-q", "-b", "feature"});
  struct {
    const char* target;  // nullptr: no file
    const char* base;
  } cases[] = {
      {nullptr, "brindlemor-work"}, {"-", "feature"},    {"", "feature"},
      {"main", "brindlemor-work"},  {"nope", "feature"}, {"brindlemor-work", "brindlemor-work"},
  };
  for (const auto& c : cases) {
    fs::remove(hub.hub_folder / "target");
    // The line break shows that the target is trimmed; "release" below is written without one.
    if (c.target) write_bytes(hub.hub_folder / "target", std::string(c.target) + "\n");
    auto base = mission_base_branch(hub);
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(*base, c.base) << (c.target ? c.target : "(none)");
  }
  repo.git({"branch", "release"});
  write_bytes(hub.hub_folder / "target", "release");
  EXPECT_EQ(*mission_base_branch(hub), "release");

  // Both rules apply in turn: the missing target falls back to the current branch, and as that is
  // main, the work branch takes its place.
  repo.git({"checkout", "-q", "main"});
  write_bytes(hub.hub_folder / "target", "nope");
  EXPECT_EQ(*mission_base_branch(hub), "brindlemor-work");
  EXPECT_GE(log_count("(target 'nope' missing)"), 1u);
}

// Without a branch the mission is still made, just with no base, and the log says 'none'. Asked
// directly, mission_base_branch reports an error, so creating a mission has to tolerate it.
TEST_F(CreateMission, ADetachedHeadGivesNoBaseBranch) {
  repo.git({"checkout", "-q", "--detach"});
  auto m = create_mission(hub, "goal", std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->base_branch);
  EXPECT_EQ(log_count(fmt::format("{} created (goal 4 chars), merges into 'none'", m->id)), 1u);
  EXPECT_EQ(mission_base_branch(hub).error(), "The project folder is not on a branch of a git repository.");
}

}  // namespace
}  // namespace bm::mission
