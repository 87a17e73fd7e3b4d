// The commander's hooks run the real claude against the model stand-in.
#include "bot/hq/hq_hooks.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bot/hq/hq_decide.h"
#include "bot/hq/hq_records.h"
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
};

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
