// Orders enter the commander; queued ones are answered by a detached worker process
// whose commander engine is the real claude talking to the model stand-in.
#include "bot/hq/hq_intake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bot/hq/hq_run_lock.h"
#include "bot/hq_images.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "system/app_settings.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::ScopedEnv;

class HqIntake : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"bm-hq-intake"};
  ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  ScopedEnv zor{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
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
    env.clear();
    env.push_back(std::make_unique<ScopedEnv>("PATH", (bin + ":" + std::getenv("PATH")).c_str()));
    for (const auto& entry : bm::testing::agent_cli_env(*model, bm::testing::test_home())) {
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      if (name == "PATH" || name == "HOME" || name == "BRINDLEMOR_HOME") continue;
      env.push_back(std::make_unique<ScopedEnv>(name.c_str(), entry.substr(eq + 1).c_str()));
    }
  }
  Order read(std::int64_t id) {
    for (auto& o : read_hq_orders(data.path()))
      if (o.id == id) return o;
    ADD_FAILURE() << "no order " << id;
    return {};
  }
  // The order answered and its job ended, within a generous deadline.
  bool answered(std::int64_t id) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read(id).kind != "thinking" && !fs::exists(hq_run_lock_path(data.path(), id))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(HqIntake, AQueuedOrderIsAnsweredByTheWorkerProcessThroughTheEngine) {
  engine_answers(R"({"act":"route","missions":[{"project":"shop","request":"Fix the checkout"}]})");
  bm::testing::LogSince log;
  auto queued = submit_hq_order(data.path(), "  the shop checkout is broken  ", {});
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(queued->id, 1) << "the first order of a new file";
  EXPECT_EQ(queued->text, "the shop checkout is broken");
  EXPECT_EQ(queued->kind, "thinking");
  EXPECT_EQ(queued->line, "Zoderiz UD is checking on it.");
  EXPECT_GT(read_hq_read_mark(data.path()), 0) << "the chat is marked read";
  EXPECT_TRUE(log.has("hq: order 1 queued as thinking (27 chars, 0 picture(s))"));
  EXPECT_TRUE(log.has("hq: order 1: detached hq-worker started (pid "));

  ASSERT_TRUE(answered(1));
  Order done = read(1);
  EXPECT_EQ(done.kind, "route");
  EXPECT_FALSE(done.fallback) << "the engine decided";
  ASSERT_EQ(done.routes.size(), 1u);
  EXPECT_EQ(done.routes[0].project, shop);
  auto issues = hub::read_issues(data.path() / "hub" / shop);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0]->title.view(), "Fix the checkout");
  ASSERT_FALSE(model->turns().empty());
  EXPECT_NE(bm::testing::all_text(model->turns().front()).find("the shop checkout is broken"), std::string::npos);
}

TEST_F(HqIntake, CommandsSwitchesAndAnEngineTurnedOffAreAnsweredAtOnce) {
  EXPECT_EQ(submit_hq_order(data.path(), " \n ", {}), std::unexpected(std::string("The order is empty.")));
  EXPECT_FALSE(fs::exists(hq_orders_path(data.path())));

  bm::testing::LogSince log;
  auto model_command = submit_hq_order(data.path(), "  /EFFORT high", {});
  ASSERT_TRUE(model_command);
  EXPECT_EQ(model_command->kind, "reply");
  EXPECT_EQ(model_command->reply, "Zoderiz UD chat effort updated: Auto (priority) (high) (effort: high)");
  EXPECT_EQ(read(model_command->id), *model_command);
  EXPECT_TRUE(log.has(fmt::format("hq: order {} received (12 chars)", model_command->id)));

  auto theme = submit_hq_order(data.path(), "dark mode please", {});
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->id, model_command->id + 1);
  EXPECT_EQ(theme->reply, "Switched appearance to dark mode.");
  EXPECT_EQ(system::load_settings(data.path()).appearance, "dark");

  {
    ScopedEnv off{"BRINDLEMOR_HQ_ENGINE", "off"};
    auto ruled = submit_hq_order(data.path(), "fix the checkout in shop", {});
    ASSERT_TRUE(ruled);
    EXPECT_EQ(ruled->kind, "route");
    EXPECT_TRUE(ruled->fallback);
    EXPECT_EQ(read(ruled->id).routes.size(), 1u);
  }
  {
    // Only the exact word turns the engine off: this order is queued, and its job finds
    // the engine answering.
    engine_answers(R"({"act":"reply","text":"All is well."})");
    ScopedEnv capitals{"BRINDLEMOR_HQ_ENGINE", "OFF"};
    auto queued = submit_hq_order(data.path(), "how are things", {});
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->kind, "thinking");
    ASSERT_TRUE(answered(queued->id));
    EXPECT_EQ(read(queued->id).reply, "All is well.");
  }
  EXPECT_EQ(read_hq_orders(data.path()).size(), 4u);
}

TEST_F(HqIntake, AnOrderWithPicturesIsAlwaysQueuedAndTheFileKeepsTheNewest2000) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string(64, 'x');
  auto picture = store_picture(data.path(), png);
  ASSERT_TRUE(picture) << picture.error();
  auto queued = queue_hq_order(data.path(), "   ", {*picture, "missing.png"});
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(queued->text, "");
  EXPECT_EQ(queued->images, std::vector<std::string>{*picture});
  EXPECT_EQ(queue_hq_order(data.path(), "", {"missing.png"}), std::unexpected(std::string("The order is empty.")));

  std::vector<Order> many;
  for (std::int64_t id = 2000; id >= 1; --id) {
    Order o;
    o.id = id;
    o.text = "old";
    o.kind = "reply";
    many.push_back(o);
  }
  {
    auto lock = lock_hq_state(data.path());
    write_hq_orders(data.path(), many, 0);
  }
  auto newest = queue_hq_order(data.path(), "one more", {});
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->id, 2001);
  auto orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), 2000u);
  EXPECT_EQ(orders.front().id, 2001);
  EXPECT_EQ(orders.back().id, 2) << "the oldest fell off";
}

}  // namespace
}  // namespace bm::bot
