// The commander's hooks run the real claude against the model stand-in.
#include "bot/hq/hq_hooks.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bot/hq/hq_decide.h"
#include "bot/hq/hq_records.h"
#include "bot/hq/run_worktree.h"
#include "git/protected.h"
#include "git/runner.h"
#include "system/paths.h"
#include "workflow/run_lock.h"
#include "hub/hub_folders.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "workflow/run_record.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::ScopedEnv;

class HqHooksRun : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"bm-hq-hooks"};
  ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::unique_ptr<bm::testing::ModelStandIn> model;
  std::string shop;

  void SetUp() override {
    fs::path folder = data.path() / "repos" / "shop";
    fs::create_directories(folder);
    fs::path hub = hub::hub_folder_name(folder, data.path());
    ASSERT_TRUE(hub::create_hub_folder(hub, folder));
    shop = hub.filename().string();
  }
  // The real claude, found on the search path, talks to the stand-in.
  void engine_answers(const std::string& text) {
    model = std::make_unique<bm::testing::ModelStandIn>(Json::object(
        {{"conversations", Json::array({Json::object({{"turns", Json::array({Json::object({{"text", text}})})}})})}}));
    const std::string bin = bm::testing::agent_cli("claude").parent_path().string();
    // Agent steps start through a login shell, which takes PATH from the profiles: the
    // test's home gets one that puts the test's claude first.
    bm::testing::write_file(bm::testing::test_home() / ".profile", fmt::format("PATH=\"{}:$PATH\"\nexport PATH\n", bin));
    env.clear();
    env.push_back(std::make_unique<ScopedEnv>("PATH", (bin + ":" + std::getenv("PATH")).c_str()));
    for (const auto& entry : bm::testing::agent_cli_env(*model, bm::testing::test_home())) {
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      if (name == "PATH" || name == "HOME" || name == "BRINDLEMOR_HOME") continue;
      env.push_back(std::make_unique<ScopedEnv>(name.c_str(), entry.substr(eq + 1).c_str()));
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(bm::testing::test_home() / ".profile", ignored);
  }
  HqHookEnv hook_env(std::int64_t order) const { return HqHookEnv{data.path(), order}; }
  fs::path folder() const { return data.path() / "repos" / "shop"; }
  fs::path hub() const { return data.path() / "hub" / shop; }
  std::string git(const std::vector<std::string>& args) const {
    auto out = bm::git::spawn_git(args, folder());
    EXPECT_TRUE(out.ok) << out.stderr_text;
    return bm::git::trim_text(out.stdout_text);
  }
  // The project folder as a repository on main with one commit.
  void init_repo() const {
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Ada"});
    git({"config", "user.email", "ada@example.com"});
    git({"config", "commit.gpgsign", "false"});
    bm::testing::write_file(folder() / "README.md", "shop\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "Start"});
  }
};

TEST_F(HqHooksRun, AnOrdersRunOnAProtectedCheckoutWorksInAWorktreeOfTheWorkBranch) {
  init_repo();
  const std::string work = bm::git::project_work_branch(folder());
  git({"branch", work});
  engine_answers("Done in the worktree.");
  Bot king = commander_bot(data.path());
  auto done = run_hq_workflow(hook_env(5), king, "Tidy the shop", shop);
  ASSERT_TRUE(done) << done.error();
  std::string slug = work;
  std::replace(slug.begin(), slug.end(), '/', '-');
  const fs::path made = fs::canonical(system::worktrees_root(data.path()) / "shop" / slug);
  EXPECT_EQ(bm::git::trim_text(bm::git::spawn_git({"branch", "--show-current"}, made).stdout_text), work);
  EXPECT_EQ(git({"branch", "--show-current"}), "main") << "the project's own checkout stays where it was";
  // The agent was started in the worktree: its session knows that folder.
  EXPECT_NE(bm::testing::all_text(model->turns().front()).find(made.string()), std::string::npos);

  // A second order's run finds the worktree again rather than adding one.
  auto again = run_hq_workflow(hook_env(6), king, "Tidy more", shop);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(fs::exists(system::worktrees_root(data.path()) / "shop" / (slug + "-2")));
}

TEST_F(HqHooksRun, ARunThatIsAlreadyGoingIsDeclinedWithItsSentence) {
  Bot king = commander_bot(data.path());
  auto workflows = data.path() / "workflows" / shop;
  auto held = workflow::take_run_lock(workflows, 900000008);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(run_hq_workflow(hook_env(8), king, "x", shop),
            std::unexpected(std::string("This workflow is already running.")));
  ASSERT_TRUE(workflow::release_run_lock(workflows, 900000008));
}

// Where runs of a protected project work, case by case.
TEST_F(HqHooksRun, TheRunPlaceFollowsTheCheckoutTheTargetAndTheSteps) {
  init_repo();
  const std::string work = bm::git::project_work_branch(folder());
  auto shell = [](std::string command) {
    workflow::Step step;
    step.kind = "shell";
    step.command = std::move(command);
    return step;
  };
  auto place = [&](std::vector<workflow::Step> steps) {
    auto got = prepare_run_worktree(data.path(), folder(), hub(), steps);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : fs::path();
  };
  // A target branch the repository lacks: nothing to make a worktree of.
  bm::testing::write_file(hub() / "target", "nope");
  EXPECT_EQ(place({}), folder());
  fs::remove(hub() / "target");
  // The refresh before the run makes the work branch when it is missing.
  EXPECT_NE(place({}), folder());
  EXPECT_EQ(git({"rev-parse", "--verify", "-q", "refs/heads/" + work}), git({"rev-parse", "HEAD"}));
  // Its worktree's folder gone, the run makes a new one in the same place.
  fs::remove_all(system::worktrees_root(data.path()) / "shop");
  EXPECT_EQ(place({}), fs::weakly_canonical(system::worktrees_root(data.path()) / "shop" / work));
  // A step that switches the checkout to its own branch keeps the run in the project.
  EXPECT_EQ(place({shell("make\ngit checkout 'main'")}), folder());
  EXPECT_NE(place({shell("git checkout -b main-fix")}), folder()) << "a new branch of another name does not count";
  // Something already at the slug's place: the next suffix is taken.
  bm::testing::write_file(data.path() / "worktrees" / "shop" / "feature-login", "taken");
  git({"branch", "feature/login"});
  bm::testing::write_file(hub() / "target", "feature/login\n");
  const fs::path login = place({});
  EXPECT_EQ(login, fs::canonical(system::worktrees_root(data.path()) / "shop" / "feature-login-2"));
  EXPECT_EQ(place({}), login) << "the worktree of the branch is found again";
  // A branch name that cannot be handed to git safely.
  bm::testing::write_file(hub() / "target", "feature/a\nb");
  EXPECT_EQ(place({}), folder());
  // A checkout agents may change code in runs where it is.
  bm::testing::write_file(hub() / "target", "-");
  git({"checkout", "-q", "-b", "topic"});
  EXPECT_EQ(place({}), folder());
  EXPECT_EQ(workflow_target_branch(folder(), hub()), "topic");
}

TEST_F(HqHooksRun, TheEngineIsAskedOnceUnlessItIsTurnedOff) {
  engine_answers("route it to shop");
  Bot king = commander_bot(data.path());
  {
    ScopedEnv off("BRINDLEMOR_HQ_ENGINE", "off");
    EXPECT_EQ(ask_hq_engine(hook_env(1), king, "What now?", data.path()),
              std::unexpected(std::string("the engine is turned off (BRINDLEMOR_HQ_ENGINE=off)")));
    EXPECT_TRUE(model->turns().empty()) << "no process was started";
  }
  auto answer = ask_hq_engine(hook_env(1), king, "Decide the order: fix the shop", data.path());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find("route it to shop"), std::string::npos) << *answer;
  EXPECT_NE(bm::testing::all_text(model->turns().front()).find("Decide the order: fix the shop"), std::string::npos);
}

TEST_F(HqHooksRun, AnOrdersTaskRunsAsAOneStepAgentWorkflowOfItsProject) {
  engine_answers("The checkout is fixed.");
  Bot king = commander_bot(data.path());
  auto done = run_hq_workflow(hook_env(12), king, "Fix the checkout", shop);
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(done->find("The checkout is fixed."), std::string::npos) << *done;
  auto workflows = data.path() / "workflows" / shop;
  auto runs = workflow::list_workflow_runs(workflows, 900000012, 5);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].source, "hq");
  ASSERT_EQ(runs[0].steps.size(), 1u);
  EXPECT_EQ(runs[0].steps[0].step.kind, "agent");
  EXPECT_EQ(runs[0].steps[0].step.engine, "claude");
}

TEST_F(HqHooksRun, TheCommanderDecidesThroughTheRealEngine) {
  engine_answers(R"(Here is my decision: {"act":"route","missions":[{"project":"shop","request":"fix the checkout"}]})");
  auto hubs = hub::list_project_hubs(data.path());
  auto hooks = default_hq_hooks(hook_env(21));
  auto decided = ask_commander(data.path(), 21, "the shop checkout is broken", list_hqs(data.path()),
                               project_digests(data.path(), {}), hubs, gather_commander_context(data.path(), hubs, ""),
                               hooks.ask);
  ASSERT_TRUE(decided) << decided.error();
  EXPECT_EQ(decided->action, HqAction(RouteAct{{{shop, "fix the checkout"}}}));
  std::string asked = bm::testing::all_text(model->turns().front());
  EXPECT_NE(asked.find("the shop checkout is broken\n>>>"), std::string::npos) << "the order reached the engine quoted";
}

TEST_F(HqHooksRun, ProjectsThatCannotRunGiveTheirSentence) {
  Bot king = commander_bot(data.path());
  EXPECT_EQ(run_hq_workflow(hook_env(3), king, "x", "gone-00000000"),
            std::unexpected(std::string("There is no project gone-00000000.")));
  fs::path bare = data.path() / "hub" / "bare-0badf00d";
  fs::create_directories(bare / "issues");
  auto hubs = hub::list_project_hubs(data.path());
  auto listed = std::find_if(hubs.begin(), hubs.end(), [](const auto& h) { return h.folder == "bare-0badf00d"; });
  ASSERT_NE(listed, hubs.end()) << "a hub without its folder record is still listed";
  ASSERT_FALSE(listed->path);
  EXPECT_EQ(run_hq_workflow(hook_env(3), king, "x", "bare-0badf00d"),
            std::unexpected(fmt::format("The project {} has no folder.", listed->name)));
  king.engine = "grok";  // not installed here: the step fails with the runner's words
  auto failed = run_hq_workflow(hook_env(4), king, "x", shop);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed (")) << failed.error();
}

}  // namespace
}  // namespace bm::bot
