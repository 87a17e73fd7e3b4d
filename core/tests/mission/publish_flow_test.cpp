// A graded mission of a project that finishes by push or pull request, published from a
// real worktree to a real bare remote, with gh played by its stand-in.
#include "mission/publish/publish_flow.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "../git/git_fixture.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/publish/publish_branch.h"
#include "mission_test_support.h"
#include "publish_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class PublishFlow : public testing::ProjectHubTest {
 protected:
  bm::testing::TempDir side{"publish-flow"};
  fs::path bare = side.path() / "remote.git";
  bm::testing::ScopedEnv gh{"BRINDLEMOR_GH", fake_gh().c_str()};
  bm::testing::ScopedEnv gh_state{"BM_FAKE_GH_STATE", (side.path() / "prs").c_str()};
  bm::testing::ScopedEnv gh_log{"BM_FAKE_GH_LOG", (side.path() / "gh.log").c_str()};
  std::optional<bm::testing::ScopedEnv> gh_script;

  void SetUp() override {
    ProjectHubTest::SetUp();
    git_ok(side.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    repo.git({"remote", "add", "origin", bare.string()});
    repo.git({"push", "-q", "origin", "main"});
  }

  // A running, graded mission in a worktree of its own, with work left uncommitted.
  hub::Mission mission_in_worktree(std::int64_t id, fs::path& worktree) {
    std::string branch = fmt::format("mission-{}", id);
    worktree = hub.worktree_folder / branch;
    fs::create_directories(worktree.parent_path());
    repo.git({"worktree", "add", "-q", "-b", branch, worktree.string()});
    // One file is committed and one is left untracked, so a test can tell whether publishing picks
    // up the unfinished rest: left.txt reaches the remote only if it is committed first.
    write_file(worktree / "done.txt", "the agent's work\n");
    git_ok(worktree, {"add", "done.txt"});
    git_ok(worktree, {"commit", "-q", "-m", "[X-1] feat: the agent's work"});
    write_file(worktree / "left.txt", "left uncommitted\n");
    hub::Mission mission = testing::plain_mission(id, "running");
    mission.directory = worktree.string();
    mission.branch = branch;
    mission.base_branch = "main";
    mission.finished = true;
    auto saved = hub::save_mission(hub.hub_folder, mission);
    // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
    // value; a failed save is reported and the unsaved mission is handed back.
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(mission);
  }

  std::string remote_head(const std::string& branch) {
    // With --verify -q a missing ref ends in a quiet failure, which becomes the empty string.
    auto [ok, out] = git_try(bare, {"rev-parse", "--verify", "-q", "refs/heads/" + branch});
    return ok ? out.substr(0, out.find('\n')) : std::string();
  }
  std::vector<Json> gh_runs() {
    std::vector<Json> runs;
    std::istringstream in(read_file(side.path() / "gh.log"));
    // The log holds one JSON object for each run, in the order of the calls. gh is asked for an
    // open pull request before one is created, so a creation is the last entry.
    for (std::string line; std::getline(in, line);) runs.push_back(Json::parse(line));
    return runs;
  }
  hub::Mission stored(std::int64_t id) { return hub::read_mission_file(hub.hub_folder, id).value(); }
};

// Blanks and line ends around the word are ignored, but the word must match in lower case: " push
// " is accepted while "Push" is not. Unmatched text, an empty file or no file means a local merge.
TEST_F(PublishFlow, FinishModeIsReadFromTheHubsFile) {
  struct Case {
    std::optional<std::string> text;
    FinishMode mode;
  } cases[] = {{"pr\n", FinishMode::pull_request}, {" push ", FinishMode::push}, {"PR", FinishMode::merge_locally},
               {"Push", FinishMode::merge_locally}, {"", FinishMode::merge_locally}, {std::nullopt, FinishMode::merge_locally}};
  for (const auto& c : cases) {
    fs::remove(hub.hub_folder / "finish");
    if (c.text) write_file(hub.hub_folder / "finish", *c.text);
    EXPECT_EQ(finish_mode(hub), c.mode) << c.text.value_or("(no file)");
  }
}

TEST_F(PublishFlow, APushedMissionLeavesAsABranchAndIsMarkedMerged) {
  fs::path worktree;
  hub::Mission mission = mission_in_worktree(5, worktree);
  // Nothing is merged in push mode, so publishing has to take this leftover key out before the
  // mission is stored.
  mission.extra.set("mergedCommit", "stale");
  std::expected<std::string, std::string> published;
  std::string added = logged_by([&] {
    published = publish_mission(hub, mission, FinishMode::push, "mission-5", "main", worktree);
  });
  ASSERT_TRUE(published) << published.error();
  // The returned value is the id of the pushed commit. It contains left.txt, so it is newer than
  // the commit the fixture made.
  EXPECT_EQ(*published, remote_head("mission-5")) << "the remote has the worktree's head";
  EXPECT_EQ(git_ok(bare, {"show", *published + ":left.txt"}), "left uncommitted\n") << "left work was committed";
  EXPECT_FALSE(fs::exists(worktree)) << "the worktree is retired";

  hub::Mission kept = stored(5);
  EXPECT_EQ(kept.status, "merged");
  ASSERT_TRUE(kept.extra.find("finishedAs"));
  EXPECT_EQ(*kept.extra.find("finishedAs"), "push");
  for (std::string_view key : {"cleanupPid", "cleanupAt", "mergedCommit", "pullRequest"})
    EXPECT_FALSE(kept.extra.contains(key)) << key;
  EXPECT_FALSE(kept.blocked);
  EXPECT_NE(added.find("mission: 5 finished as a pushed branch"), std::string::npos) << added;
  EXPECT_FALSE(fs::exists(side.path() / "gh.log")) << "no gh in push mode";
  EXPECT_EQ(remote_head("main"), repo.head()) << "nothing merged locally or into main";
}

TEST_F(PublishFlow, APublishedMissionGetsTheBookkeepingOfAnEndedMission) {
  auto own = hub::create_issue(hub.hub_folder, "Original ticket", "", "Me");
  ASSERT_TRUE(own) << own.error();
  own->mission = 6;
  ASSERT_TRUE(hub::write_issue(hub.hub_folder, *own));
  fs::path worktree;
  hub::Mission mission = mission_in_worktree(6, worktree);
  mission.extra.set("partialAbort", true);
  mission.extra.set("partialUnmet", Json::parse(R"([{"id":3,"text":"Tests pass","check":"make test"}])"));
  ASSERT_TRUE(publish_mission(hub, mission, FinishMode::push, "mission-6", "main", worktree));
  // The ticket created above has another title and is not counted. One unmet criterion was
  // recorded, so one follow-up is expected: none would mean the bookkeeping was skipped, two that
  // it ran twice.
  std::size_t follow_ups = 0;
  for (const auto& issue : hub::read_issue_records(hub.hub_folder))
    if (issue.title.starts_with("Follow-up for unmet criteria")) ++follow_ups;
  EXPECT_EQ(follow_ups, 1u) << "the unmet criteria of the partial abort got their ticket";
}

TEST_F(PublishFlow, APullRequestThatFailsBlocksTheMissionAndTheNextRunOpensIt) {
  std::string prefix = hub::ticket_prefix(hub.hub_folder);
  auto issue = hub::create_issue(hub.hub_folder, "Login screen", "", "test");
  ASSERT_TRUE(issue);
  auto linked = *issue;
  linked.mission = 7;
  ASSERT_TRUE(hub::write_issue(hub.hub_folder, linked));
  fs::path worktree;
  hub::Mission mission = mission_in_worktree(7, worktree);
  // Text in Korean is not taken as a title, so the pull request gets the suggested one checked
  // below.
  mission.commit = "로그인 화면 수정";

  // The rule covers only "pr create". The branch is pushed before gh is asked, so this failure
  // comes with the branch already on the remote.
  write_file(side.path() / "script.json", R"({"pr create":{"stderr":"GraphQL: not allowed\n","exit":1}})");
  gh_script.emplace("BM_FAKE_GH_SCRIPT", (side.path() / "script.json").c_str());
  auto refused = publish_mission(hub, mission, FinishMode::pull_request, "mission-7", "main", worktree);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "gh did not open the pull request: GraphQL: not allowed");
  hub::Mission blocked = stored(7);
  EXPECT_EQ(blocked.status, "running");
  EXPECT_EQ(blocked.blocked, refused.error());
  EXPECT_EQ(*blocked.extra.find("blockedTries"), 1);
  EXPECT_FALSE(remote_head("mission-7").empty()) << "the pushed branch stays on the remote";
  EXPECT_TRUE(fs::is_directory(worktree)) << "nothing retired";

  gh_script.reset();
  // The second run starts from the record as stored, with its block still set. Success has to
  // clear the block and retire the worktree that the refusal left in place.
  auto published = publish_mission(hub, blocked, FinishMode::pull_request, "mission-7", "main", worktree);
  ASSERT_TRUE(published) << published.error();
  auto runs = gh_runs();
  ASSERT_FALSE(runs.empty());
  const Json& create = runs.back();
  std::string title = "[" + prefix + "-1] Merge mission 7: Title";
  EXPECT_EQ(create["args"], Json({"pr", "create", "--base", "main", "--head", "mission-7", "--title", title, "--body",
                                  title}));
  hub::Mission done = stored(7);
  EXPECT_EQ(done.status, "merged");
  EXPECT_EQ(*done.extra.find("finishedAs"), "pr");
  EXPECT_EQ(*done.extra.find("pullRequest"), "https://github.test/owner/repo/pull/1");
  EXPECT_FALSE(done.blocked);
  EXPECT_FALSE(fs::exists(worktree));
}

TEST_F(PublishFlow, AnEnglishCommitTextIsThePullRequestsTitle) {
  fs::path worktree;
  hub::Mission mission = mission_in_worktree(8, worktree);
  mission.commit = "Fix the login screen";
  mission.extra.set("prBody", "Why: users could not sign in.");
  ASSERT_TRUE(publish_mission(hub, mission, FinishMode::pull_request, "mission-8", "main", worktree));
  auto runs = gh_runs();
  ASSERT_FALSE(runs.empty());
  // Counted from 0, the arguments are pr, create, --base, main, --head, the branch, --title, the
  // title, --body, the body, which puts the title at 7 and the body at 9.
  EXPECT_EQ(runs.back()["args"][7], "Fix the login screen");
  EXPECT_EQ(runs.back()["args"][9], "Why: users could not sign in.");
}

TEST_F(PublishFlow, WithoutARemoteTheMissionIsBlockedAndNothingElseHappens) {
  repo.git({"remote", "remove", "origin"});
  fs::path worktree;
  hub::Mission mission = mission_in_worktree(9, worktree);
  // The refusal is returned and also stored as the block, with the status left at running and no
  // finishing mark set. No push is left for the timer either, so the mission has to be published
  // again.
  auto refused = publish_mission(hub, mission, FinishMode::push, "mission-9", "main", worktree);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no remote to push to (git remote add origin <URL>).");
  hub::Mission kept = stored(9);
  EXPECT_EQ(kept.status, "running");
  EXPECT_EQ(kept.blocked, refused.error());
  EXPECT_FALSE(kept.extra.contains("finishedAs"));
  EXPECT_FALSE(kept.extra.contains("cleanupPid"));
  EXPECT_TRUE(fs::is_directory(worktree));
  EXPECT_TRUE(offline_pushes_for_testing().empty());
}

TEST_F(PublishFlow, AnUnknownMissionIsNamed) {
  // The error can be read directly because no mission 99 was saved; a saved mission is found by
  // its number below.
  EXPECT_EQ(load_mission(hub, 99).error(), "There is no mission 99.");
  hub::Mission mission = testing::plain_mission(4, "running");
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, mission));
  auto loaded = load_mission(hub, 4);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, 4);
}

}  // namespace
}  // namespace bm::mission
