/*
 * Drives the merge_mission and merge_line commands against a real repository and reads the outcome
 * from the JSON answer, the stored mission files, the branches, the log and the terminal hook. The
 * fixture leaves mission 1 finished with its commit in a worktree beside the project, while the
 * project folder itself stays on main. Each test then bends that state (a clash, a failing check,
 * a refused push, leftover worktrees) before it merges. One test calls the merge line's body
 * directly, because the order in which missions are sent back is read from the run it returns.
 */
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "../../../core/tests/mission/mission_builders.h"
#include "bodies/mission_merge.h"
#include "merge/merge_line_state.h"
#include "mission_fixture.h"
#include "support/temp_dir.h"

namespace bm::app::commands {
namespace {

// Mission 1 finished its work on its own branch in a worktree, waiting to merge into
// "develop".
class MergeMissionTest : public MissionCommandsTest {
 protected:
  // The base SetUp comes first because it makes the repository and its first commit, which
  // "develop" needs to branch from. Mission 1 is saved last, once its base exists.
  void SetUp() override {
    MissionCommandsTest::SetUp();
    git::testing::git_ok(project.path(), {"branch", "develop"});
    mission::testing::save_branch_mission(
        hub, project.path(), worktree, 1,
        {.file = "feature.txt", .text = "feature\n", .message = "feat: add the feature", .check = "true",
         .criterion = "It builds"},
        [](hub::Mission& m) { m.title = m.goal = "Add the feature"; });
  }
  // A sibling of the project folder, so its files do not show up as untracked work inside the
  // project. It lies outside that folder, so TearDown removes it separately.
  fs::path worktree = project.path().parent_path() / (project.path().filename().string() + "-wt1");
  void TearDown() override {
    // The hook set by watch_terminals captures this fixture, so it is taken away before the
    // fixture's members go.
    bodies::set_mission_session_hooks({});
    std::error_code ec;
    // A successful merge has already removed the worktree in some tests. The error_code overload
    // keeps a failed removal from throwing out of TearDown.
    fs::remove_all(worktree, ec);
    for (const auto& id : session_ids) fs::remove_all(system::data_dir() / "sessions" / id, ec);
    MissionCommandsTest::TearDown();
  }
  // Records whose terminals the window was told to let go.
  void watch_terminals() {
    bodies::MissionSessionHooks hooks;
    hooks.detach_terminal = [this](const std::string& session) {
      // Shares the base fixture's mutex, which also guards the recorded events and session starts.
      std::lock_guard lock(mutex);
      detached.push_back(session);
    };
    bodies::set_mission_session_hooks(hooks);
  }
  // A session folder whose record names the folder as its working folder.
  void session_in(const std::string& id, const fs::path& folder) {
    fs::path dir = system::data_dir() / "sessions" / id;
    fs::create_directories(dir);
    write_text(dir / "meta.json", Json{{"directory", folder.string()}, {"engine", "claude"}}.dump());
    // TearDown deletes the session folders by this list.
    session_ids.push_back(id);
  }
  // Gives "develop" its own feature.txt, so mission 1 clashes with it.
  void clash_on_develop() {
    git::testing::git_ok(project.path(), {"checkout", "-q", "develop"});
    // Mission 1's branch adds feature.txt with the text "feature" and "develop" now adds it with
    // other text. Neither side had the file at their common commit, so git cannot settle the merge
    // by itself.
    write_text(project.path() / "feature.txt", "something else\n");
    git::testing::git_ok(project.path(), {"add", "-A"});
    git::testing::git_ok(project.path(), {"commit", "-q", "-m", "develop moved"});
    // Puts the project folder back on the branch it was on before, so the merge starts from the
    // same checkout as in the tests without a clash.
    git::testing::git_ok(project.path(), {"checkout", "-q", "main"});
  }
  std::vector<std::string> session_ids;
  std::vector<std::string> detached;
};

// Two sessions exist, one whose folder is the worktree and one in the project folder. The merge
// removes the worktree, so just the first session's terminal has to be let go.
TEST_F(MergeMissionTest, MergesTheMissionAndLetsGoOfTheTerminalInItsWorktree) {
  watch_terminals();
  session_in("claude-in-worktree", worktree);
  session_in("claude-elsewhere", project.path());
  auto answer = call("merge_mission", {{"project", key}, {"id", 1}});
  ASSERT_TRUE(answer) << answer.error();
  const Json* view = find_view(*answer, 1);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->at("status"), "merged");
  EXPECT_EQ(view->at("phase"), "merged");
  // Read through the branch name because the project folder has main checked out, where
  // feature.txt does not appear.
  EXPECT_EQ(git::testing::git_ok(project.path(), {"show", "develop:feature.txt"}), "feature\n");
  EXPECT_FALSE(fs::exists(worktree));
  EXPECT_EQ(detached, (std::vector<std::string>{"claude-in-worktree"}));
  // A merge tells the agent nothing.
  EXPECT_FALSE(stored_mission(1).extra.contains("undelivered"));
  // One event names both areas; two separate events would fail this comparison as well.
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"})}));
}

// Tries an unknown id, then a mission whose work is not finished, then a call without an id. The
// checks for events, terminals and the worktree stand at the end, so they cover the three refusals
// together.
TEST_F(MergeMissionTest, RefusalsAreTheEnginesSentenceAndSendNoChange) {
  watch_terminals();
  session_in("claude-in-worktree", worktree);
  auto answer = call("merge_mission", {{"project", key}, {"id", 9}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "There is no mission 9.");

  hub::Mission m = stored_mission(1);
  m.finished = false;
  ASSERT_TRUE(hub::save_mission(hub, m));
  answer = call("merge_mission", {{"project", key}, {"id", 1}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The mission has not finished with every check passed.");
  // A refused merge must leave the status as it was stored.
  EXPECT_EQ(stored_mission(1).status, "running");

  answer = call("merge_mission", {{"project", key}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `id` for command `merge_mission`: command merge_mission missing required key id");
  EXPECT_TRUE(changed_areas().empty());
  EXPECT_TRUE(detached.empty());
  EXPECT_TRUE(fs::exists(worktree));
}

// Both window merges send a mission that clashes with its base back to its agent, and the
// words reach it or wait for the retry: this mission has no agent yet, so they wait.
class MergeClashTest : public MergeMissionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MergeClashTest, AClashWithTheBaseIsSentBackToTheAgent) {
  watch_terminals();
  session_in("claude-in-worktree", worktree);
  clash_on_develop();
  const std::string command = GetParam();
  Json args = {{"project", key}};
  // The merge line takes the project alone and finds its missions itself, while merge_mission
  // needs the id.
  if (command == "merge_mission") args["id"] = 1;
  auto answer = call(command, args);
  ASSERT_TRUE(answer) << answer.error();
  // The two commands answer in different shapes: merge_line gives a record of the run,
  // merge_mission the list of mission views. What is stored and logged afterwards must be the same
  // for both.
  if (command == "merge_line") {
    EXPECT_EQ(answer->at("merged"), Json::array());
    // The clash appears twice in the record: "conflict" holds a single id, "conflicts" the list of
    // ids.
    EXPECT_EQ(answer->at("conflict"), 1);
    EXPECT_EQ(answer->at("conflicts"), Json::array({1}));
    EXPECT_EQ(answer->at("waiting"), Json::array());
  } else {
    EXPECT_EQ(find_view(*answer, 1)->at("status"), "running");
  }

  // The message names the mission by its display key and lists the clashing file, and its command
  // uses the base branch and the plain id, so the agent can act on it without looking anything up.
  const std::string words = merge::mission_display_key(hub, 1) +
                            " clashes with the latest of 'develop' in feature.txt. Run git merge develop in this "
                            "folder, settle the conflicts, test, and call mission_finish again with 1 as id.";
  hub::Mission m = stored_mission(1);
  // The counter goes from nothing to 1, which is the "round 1" in the log line below. Finished is
  // cleared too, so the mission must finish again before it can merge.
  EXPECT_EQ(m.sent_back, 1);
  EXPECT_FALSE(m.finished.value_or(false));
  const Json* kept = m.extra.find("undelivered");
  ASSERT_TRUE(kept && kept->is_object()) << log_text();
  EXPECT_EQ(kept->at("words"), words);
  // The clashing merge leaves nothing behind on "develop", and the worktree stays because the
  // agent still has to work in it.
  EXPECT_EQ(git::testing::git_ok(project.path(), {"show", "develop:feature.txt"}), "something else\n");
  EXPECT_TRUE(fs::exists(worktree));
  EXPECT_TRUE(detached.empty());
  EXPECT_NE(log_text().find("1 sent back to its agent, round 1 (clash with its base)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothCommands, MergeClashTest, ::testing::Values("merge_mission", "merge_line"));

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

TEST_F(MergeMissionTest, TheMergeLineMergesWhatItCanAndGoesOnPastARefusal) {
  // Mission 2 waits in a line whose base branch does not exist: it is refused.
  hub::Mission other = stored_mission(1);
  // The copy keeps mission 1's finished state, so mission 2 also stands ready to merge and differs
  // in its id, base and branch.
  other.id = 2;
  other.base_branch = "nope";
  other.branch = "mission-2";
  // Mission 2's own branch does exist, which leaves the absent base as the reason for the refusal.
  git::testing::git_ok(project.path(), {"branch", "mission-2", "develop"});
  ASSERT_TRUE(hub::save_mission(hub, other));

  auto answer = call("merge_line", {{"project", key}});
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer->items()) keys.push_back(k);
  // Compares the keys as a sequence, so their order in the answer is checked along with their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"merged", "conflict", "refused", "conflicts", "waiting"}));
  // Mission 1 merges although mission 2 is refused in the same run; the refusal is reported beside
  // the merge and does not count as a conflict.
  EXPECT_EQ(answer->at("merged"), Json::array({1}));
  EXPECT_EQ(answer->at("conflict"), nullptr);
  EXPECT_EQ(answer->at("refused"), "Git operation failed: There is no branch 'nope'.");
  EXPECT_EQ(answer->at("conflicts"), Json::array());
  EXPECT_EQ(stored_mission(1).status, "merged");
  EXPECT_NE(log_text().find("merge line: 2 did not merge (Git operation failed: There is no branch 'nope'.); the "
                            "missions behind it go on"),
            std::string::npos);
  // No merged tree failed its check, so nothing went back that way.
  EXPECT_EQ(log_text().find("merged by hand"), std::string::npos);
}

// Two missions whose merged trees fail the base's check: the line takes each merge back
// and then sends them to their agents in its own order, with what the check said.
TEST_F(MergeMissionTest, MissionsWhoseMergedTreeFailedItsCheckAreSentBackInLineOrder) {
  // Merged trees are checked only while missions are graded.
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};
  fs::path second = worktree.string() + "-2";
  mission::testing::save_branch_mission(hub, project.path(), second, 2,
                                        {.file = "other.txt", .message = "feat: other", .check = "true"});
  // Mission 2 stands first in the line.
  for (auto [id, lined] : {std::pair<std::int64_t, double>{1, 20}, {2, 10}}) {
    hub::Mission m = stored_mission(id);
    // The lower value goes first: mission 2 has 10 and mission 1 has 20, so the line runs 2, then
    // 1, against the order of their ids.
    m.lined = lined;
    ASSERT_TRUE(hub::save_mission(hub, m));
  }
  git::testing::git_ok(project.path(), {"checkout", "-q", "develop"});
  // Committed on "develop", so each merged tree contains the script. It prints the branch being
  // merged and exits with 1, which makes the check fail with an output that tells the two missions
  // apart.
  write_text(project.path() / ".brindlemor" / "merged-check.sh", "echo \"broken by $BRINDLEMOR_MERGED_BRANCH\"\nexit 1\n");
  git::testing::git_ok(project.path(), {"add", "-A"});
  git::testing::git_ok(project.path(), {"commit", "-q", "-m", "a merged-tree check that fails"});
  git::testing::git_ok(project.path(), {"checkout", "-q", "main"});
  // Remembered to show below that both merges were taken back and "develop" points to the same
  // commit as before.
  const std::string develop_before = git::testing::git_ok(project.path(), {"rev-parse", "develop"});

  auto hub_context = bodies::checked_project_folder(key);
  ASSERT_TRUE(hub_context) << hub_context.error();
  bodies::MergeLineRun run = bodies::merge_line_and_send_back(*hub_context);
  std::error_code ec;
  // Both failures have been handled by the time the run returns, so they are found in sent_back
  // and no longer here.
  EXPECT_TRUE(run.merged_check_failed.empty());
  ASSERT_EQ(run.sent_back.size(), 2u) << log_text();
  EXPECT_EQ(run.sent_back[0].first, 2);
  EXPECT_EQ(run.sent_back[1].first, 1);
  for (const auto& [id, outcome] : run.sent_back) {
    SCOPED_TRACE(id);
    // The outcome is a variant; get_if gives null when it holds something other than SentBack.
    const auto* sent = std::get_if<merge::SentBack>(&outcome);
    ASSERT_NE(sent, nullptr);
    EXPECT_TRUE(sent->words.starts_with(fmt::format("After merging {} into 'develop', the merged-tree check",
                                                    merge::mission_display_key(hub, id))))
        << sent->words;
    // The check's own output closes the message, so for mission 2 it ends in "broken by
    // mission-2".
    EXPECT_TRUE(sent->words.ends_with(fmt::format("broken by mission-{}", id))) << sent->words;
    hub::Mission m = stored_mission(id);
    EXPECT_EQ(m.sent_back, 1);
    EXPECT_EQ(m.status, "running");
  }
  EXPECT_TRUE(run.record.merged.empty());
  EXPECT_EQ(git::testing::git_ok(project.path(), {"rev-parse", "develop"}), develop_before);
  const std::string log = log_text();
  // Positions in the log stand for order in time: mission 2's line must come before mission 1's.
  auto second_sent = log.find("2 merged by hand but its merged-tree check failed: sent back to its agent");
  auto first_sent = log.find("1 merged by hand but its merged-tree check failed: sent back to its agent");
  ASSERT_NE(second_sent, std::string::npos) << log;
  ASSERT_NE(first_sent, std::string::npos) << log;
  EXPECT_LT(second_sent, first_sent);
  // Both were merged (and taken back) before either was sent back.
  EXPECT_LT(log.find("merge line: 1 did not merge (the merged tree failed its check)"), second_sent);
  fs::remove_all(second, ec);
}

TEST_F(MergeMissionTest, AMissionWhoseBranchHoldsRefusedWorkWaits) {
  // The project publishes by push and has no remote, so mission 1's merge is refused
  // (and it leaves the line blocked); mission 2 built on mission 1.
  write_text(hub / "finish", "push");
  fs::path second = worktree.string() + "-2";
  // Branching from mission-1 gives mission 2 the commit of mission 1, so merging it would carry
  // the refused work into the base.
  git::testing::git_ok(project.path(), {"worktree", "add", "-q", "-b", "mission-2", second.string(), "mission-1"});
  hub::Mission m1 = stored_mission(1);
  m1.lined = 10;
  ASSERT_TRUE(hub::save_mission(hub, m1));
  hub::Mission m2 = m1;
  m2.id = 2;
  m2.branch = "mission-2";
  m2.directory = second.string();
  // With 20 against 10, mission 1 is tried first, and its refusal is already known when the line
  // reaches mission 2.
  m2.lined = 20;
  ASSERT_TRUE(hub::save_mission(hub, m2));

  auto answer = call("merge_line", {{"project", key}});
  std::error_code ec;
  // Removed before the assertions, so an early return does not leave the folder behind.
  fs::remove_all(second, ec);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("merged"), Json::array());
  EXPECT_EQ(answer->at("refused"), "There is no remote to push to (git remote add origin <URL>).");
  // Mission 2 was not refused itself; it is listed as waiting, while "refused" holds mission 1's
  // reason.
  EXPECT_EQ(answer->at("waiting"), Json::array({2}));
  EXPECT_NE(log_text().find("merge line: 2 waits: its branch holds the work of mission 1, which did not merge"),
            std::string::npos);
}

// After the line ran, merged missions whose worktrees outlived their merge are looked at:
// work that would be lost keeps its worktree, the rest go as merged worktrees go.
TEST_F(MergeMissionTest, TheMergeLineSweepsLeftoverWorktreesOfMergedMissions) {
  hub::Mission first = stored_mission(1);
  // Leaves the line itself empty, so what happens to the worktrees comes from the sweep alone, and
  // makes mission 1 a mission still at work.
  first.finished = false;
  ASSERT_TRUE(hub::save_mission(hub, first));
  bm::testing::TempDir trees{"bm-leftovers"};
  struct Case {
    std::int64_t id;
    std::function<void(const fs::path&)> leave;
    std::string kept;  // the log line; empty when the worktree is retired
  } cases[] = {
      {2, [](const fs::path& dir) { write_text(dir / "notes.txt", "unsaved\n"); },
       "leftover of mission 2 kept: {} has uncommitted changes"},
      {3,
       [](const fs::path& dir) {
         write_text(dir / "more.txt", "more\n");
         git::testing::git_ok(dir, {"add", "-A"});
         git::testing::git_ok(dir, {"commit", "-q", "-m", "feat: more after the merge"});
       },
       "leftover of mission 3 kept: {} has commits that 'develop' lacks"},
      {4, [](const fs::path&) {}, ""},
  };
  for (const auto& c : cases) {
    fs::path dir = trees / fmt::format("m{}", c.id);
    std::string branch = fmt::format("mission-{}", c.id);
    // Each worktree starts at the tip of "develop", so it has no commits of its own until leave()
    // makes some. Mission 4's leave() does nothing, so there is no work to lose.
    git::testing::git_ok(project.path(), {"worktree", "add", "-q", "-b", branch, dir.string(), "develop"});
    c.leave(dir);
    // Copying mission 1 carries over its base branch; the status, folder and branch are then set
    // for the leftover.
    hub::Mission m = stored_mission(1);
    m.id = c.id;
    m.status = "merged";
    m.directory = dir.string();
    m.branch = branch;
    ASSERT_TRUE(hub::save_mission(hub, m));
  }

  auto answer = call("merge_line", {{"project", key}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("merged"), Json::array());
  const std::string log = log_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fs::path dir = trees / fmt::format("m{}", c.id);
    std::string branch = fmt::format("refs/heads/mission-{}", c.id);
    bool has_branch = git::testing::git_try(project.path(), {"rev-parse", "-q", "--verify", branch}).first;
    if (c.kept.empty()) {
      // A retired worktree takes its branch with it, and a kept one keeps both.
      EXPECT_FALSE(fs::exists(dir));
      EXPECT_FALSE(has_branch);
      EXPECT_EQ(log.find(fmt::format("leftover of mission {} kept", c.id)), std::string::npos);
    } else {
      EXPECT_TRUE(fs::exists(dir));
      EXPECT_TRUE(has_branch);
      // The pattern comes from the table at run time, so fmt::runtime is needed to turn off the
      // compile-time format check.
      EXPECT_NE(log.find(fmt::format(fmt::runtime(c.kept), dir.string())), std::string::npos) << log;
    }
  }
  // The worktree of a mission still at work is never a leftover.
  EXPECT_TRUE(fs::exists(worktree));
}

TEST_F(MergeMissionTest, AnEmptyMergeLineAnswersEmptyLists) {
  hub::Mission m = stored_mission(1);
  // An unfinished mission does not stand in the line, so the run has nothing to do. The answer
  // still carries its five keys, with null where there is no conflict or refusal.
  m.finished = false;
  ASSERT_TRUE(hub::save_mission(hub, m));
  auto answer = call("merge_line", {{"project", key}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"merged", Json::array()},
                           {"conflict", nullptr},
                           {"refused", nullptr},
                           {"conflicts", Json::array()},
                           {"waiting", Json::array()}}));
  // A key that climbs out of its folder is refused instead of answering an empty line.
  EXPECT_FALSE(call("merge_line", {{"project", "../x"}}));
}

}  // namespace
}  // namespace bm::app::commands
