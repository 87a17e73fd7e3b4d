// Orders enter the commander; queued ones are answered by a detached worker process
// whose commander engine is the real claude talking to the model stand-in.
#include "bot/hq/hq_intake.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "bot/hq/hq_records.h"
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

// Every test gets its own data folder with one project, "shop", that has both a repo folder and a
// hub folder. Members are destroyed in reverse order, so the data folder, declared first, is the
// last to go.
class HqIntake : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"bm-hq-intake"};
  ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  // The job starter finds the companion program through this variable, so the detached worker is
  // the freshly built one and not one installed on the machine.
  ScopedEnv zor{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
  // Overrides made by engine_answers. They are kept here because they must last beyond that call,
  // for as long as a worker may still be started.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::unique_ptr<bm::testing::ModelStandIn> model;
  // The hub folder's own name. Stored routes carry it as the project, while the model's scripted
  // answer says just "shop", so comparing with it checks that the name was resolved.
  std::string shop;

  void SetUp() override {
    fs::path folder = data.path() / "repos" / "shop";
    fs::create_directories(folder);
    fs::path hub = hub::hub_folder_name(folder, data.path());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its hub
    // folder.
    ASSERT_TRUE(hub::create_hub_folder(hub, folder));
    shop = hub.filename().string();
  }
  // The real claude, found on the search path, talks to the stand-in.
  void engine_answers(const std::string& text) {
    model = std::make_unique<bm::testing::ModelStandIn>(Json::object(
        {{"conversations", Json::array({Json::object({{"turns", Json::array({Json::object({{"text", text}})})}})})}}));
    const std::string bin = bm::testing::agent_cli("claude").parent_path().string();
    // Overrides from an earlier call go first, so a second call in the same test does not pile a
    // second set on top.
    env.clear();
    // The agent's folder goes in front of the old search path, so its claude is found before any
    // other one, while ordinary programs stay reachable.
    env.push_back(std::make_unique<ScopedEnv>("PATH", (bin + ":" + std::getenv("PATH")).c_str()));
    for (const auto& entry : bm::testing::agent_cli_env(*model, bm::testing::test_home())) {
      // Each entry is split at its first equals sign only, so a value may hold more of them:
      // "A=b=c" gives the name "A" and the value "b=c".
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      // PATH was set just above and would be overwritten here. The two home variables keep the
      // values the test process already has.
      if (name == "PATH" || name == "HOME" || name == "BRINDLEMOR_HOME") continue;
      env.push_back(std::make_unique<ScopedEnv>(name.c_str(), entry.substr(eq + 1).c_str()));
    }
  }
  // Reads the file anew on each call, which is how an answer written by another process becomes
  // visible. An unknown id marks the test failed but does not stop it; the caller then gets an
  // empty Order.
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
      // Both conditions are needed. An order can be stored as answered while its job still holds
      // the lock, and going on then would let the test end and its data folder vanish under a live
      // worker.
      if (read(id).kind != "thinking" && !fs::exists(hq_run_lock_path(data.path(), id))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(HqIntake, AQueuedOrderIsAnsweredByTheWorkerProcessThroughTheEngine) {
  engine_answers(R"({"act":"route","missions":[{"project":"shop","request":"Fix the checkout"}]})");
  bm::testing::LogSince log;
  // The outer spaces are there to be trimmed: 31 characters come in, 27 are stored, and the log
  // line below counts the 27.
  auto queued = submit_hq_order(data.path(), "  the shop checkout is broken  ", {});
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(queued->id, 1) << "the first order of a new file";
  EXPECT_EQ(queued->text, "the shop checkout is broken");
  // Checks the returned copy, not the file, because the worker may have replaced the stored order
  // by now.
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
  // A route is carried out, not just noted: the mission becomes an issue in the project's hub,
  // titled with the request from the model's answer.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0]->title.view(), "Fix the checkout");
  // Proves that the model was really asked, and that the user's words reached it in the very first
  // turn.
  ASSERT_FALSE(model->turns().empty());
  EXPECT_NE(bm::testing::all_text(model->turns().front()).find("the shop checkout is broken"), std::string::npos);
}

TEST_F(HqIntake, CommandsSwitchesAndAnEngineTurnedOffAreAnsweredAtOnce) {
  // Text of nothing but whitespace is refused before anything is written, so the orders file does
  // not even come into being.
  EXPECT_EQ(submit_hq_order(data.path(), " \n ", {}), std::unexpected(std::string("The order is empty.")));
  EXPECT_FALSE(fs::exists(hq_orders_path(data.path())));

  bm::testing::LogSince log;
  // The command works in capitals and with spaces before it. The logged length of 12 is that of
  // "/EFFORT high" after trimming.
  auto model_command = submit_hq_order(data.path(), "  /EFFORT high", {});
  ASSERT_TRUE(model_command);
  EXPECT_EQ(model_command->kind, "reply");
  EXPECT_EQ(model_command->reply, "Zoderiz UD chat effort updated: Auto (priority) (high) (effort: high)");
  EXPECT_EQ(read(model_command->id), *model_command);
  EXPECT_TRUE(log.has(fmt::format("hq: order {} received (12 chars)", model_command->id)));

  auto theme = submit_hq_order(data.path(), "dark mode please", {});
  ASSERT_TRUE(theme);
  // The command before it was stored as an order of its own, so it used up a number and this one
  // gets the next.
  EXPECT_EQ(theme->id, model_command->id + 1);
  EXPECT_EQ(theme->reply, "Switched appearance to dark mode.");
  EXPECT_EQ(system::load_settings(data.path()).appearance, "dark");

  {
    // Holds for this block only. With the engine off the fixed rules decide during the call
    // itself, so the order comes back already routed and marked as a fallback.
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
  // The effort command, the appearance switch, the ruled order and the queued one. The refused
  // empty order left no entry.
  EXPECT_EQ(read_hq_orders(data.path()).size(), 4u);
}

TEST_F(HqIntake, AnOrderWithPicturesIsAlwaysQueuedAndTheFileKeepsTheNewest2000) {
  // The PNG signature followed by 64 filler bytes. It is no drawable picture, but it is enough for
  // store_picture to accept.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string(64, 'x');
  auto picture = store_picture(data.path(), png);
  ASSERT_TRUE(picture) << picture.error();
  // One stored picture is enough to make an order without text valid. The name of a picture that
  // does not exist is dropped without an error; when no other picture is left, as in the last call
  // of this group, the order counts as empty.
  auto queued = queue_hq_order(data.path(), "   ", {*picture, "missing.png"});
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(queued->text, "");
  EXPECT_EQ(queued->images, std::vector<std::string>{*picture});
  EXPECT_EQ(queue_hq_order(data.path(), "", {"missing.png"}), std::unexpected(std::string("The order is empty.")));

  std::vector<Order> many;
  // Counts down because the file keeps the newest order first.
  for (std::int64_t id = 2000; id >= 1; --id) {
    Order o;
    o.id = id;
    o.text = "old";
    o.kind = "reply";
    many.push_back(o);
  }
  {
    // The lock lives only for this block, so it is released before the next order is queued.
    auto lock = lock_hq_state(data.path());
    write_hq_orders(data.path(), many, 0);
  }
  auto newest = queue_hq_order(data.path(), "one more", {});
  ASSERT_TRUE(newest);
  // The highest stored number plus one. The file then holds 2001 down to 2, again 2000 orders.
  EXPECT_EQ(newest->id, 2001);
  auto orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), 2000u);
  EXPECT_EQ(orders.front().id, 2001);
  EXPECT_EQ(orders.back().id, 2) << "the oldest fell off";
}

// The companion's intake: decided at once through the engine it is handed, stored first.
CommanderEngine answering(std::string answer, int* asked = nullptr) {
  // The answer is copied into the engine, but the counter is only pointed to, so the caller's int
  // must outlive the engine. A null pointer means that nobody counts.
  return [answer, asked](const Bot&, const std::string&, const fs::path&) -> std::expected<std::string, std::string> {
    if (asked) ++*asked;
    return answer;
  };
}

TEST_F(HqIntake, AnEmptyAgentOrderIsRefusedAndTouchesNothing) {
  // Writes an empty list first, so that there is a file whose bytes can be compared afterwards.
  write_hq_orders(data.path(), std::vector<Order>{}, 0);
  const std::string before = bm::testing::read_text(hq_orders_path(data.path()));
  int asked = 0;
  // Blank goes beyond ASCII: the ideographic space, the no-break space, the line separator and the
  // medium mathematical space count as well.
  for (std::string_view blank : {"", " \t\r\n ", "\u3000\u3000", "\u00a0\u2028\u205f"}) {
    bm::testing::LogSince log;
    EXPECT_EQ(take_hq_order(data.path(), blank, answering("{}", &asked), true),
              std::unexpected(std::string("The order is empty.")));
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(bm::testing::read_text(hq_orders_path(data.path())), before);
}

TEST_F(HqIntake, AnAgentOrderIsNumberedDecidedAndStoredFirstWithItsDecision) {
  std::vector<Order> stored;
  // Deliberately unsorted. The next number has to be 8, from the highest one; going by the first
  // entry would give 4 and by the last 6, which would reuse or crowd existing numbers.
  for (std::int64_t id : {3, 7, 5}) {
    Order o;
    o.id = id;
    o.text = "earlier";
    o.kind = "reply";
    stored.push_back(o);
  }
  write_hq_orders(data.path(), stored, 0);

  bm::testing::LogSince log;
  int asked = 0;
  auto order = take_hq_order(data.path(), "  status?  ",
                             answering(R"({"act":"route","missions":[{"project":"shop","request":"Fix the cart"}]})", &asked),
                             true);
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(asked, 1) << "an agent's order goes to the engine";
  EXPECT_EQ(order->id, 8);
  EXPECT_EQ(order->text, "status?");
  EXPECT_EQ(order->kind, "route");
  EXPECT_TRUE(order->agent);
  EXPECT_FALSE(order->fallback);
  ASSERT_EQ(order->routes.size(), 1u);
  EXPECT_EQ(order->routes[0].project, shop);
  EXPECT_TRUE(order->routes[0].mission.has_value());
  EXPECT_GT(order->at, 0);
  EXPECT_TRUE(log.has("hq: order 8 received (7 chars)"));
  EXPECT_EQ(read_hq_read_mark(data.path()), 0) << "the chat's read mark is the user's";

  auto orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders.front(), *order);
  // The new order is put in front and the others keep their places; the list is not sorted by
  // number.
  EXPECT_EQ(orders[1].id, 3);
  const std::string file = bm::testing::read_text(hq_orders_path(data.path()));
  EXPECT_NE(file.find(R"("agent":true)"), std::string::npos);
  // An order without pictures has no such field in the file at all, rather than an empty list.
  EXPECT_EQ(file.find(R"("images")"), std::string::npos);
  EXPECT_EQ(file.find(R"("thinking")"), std::string::npos) << "only the decided order is stored";
}

TEST_F(HqIntake, AnAgentCannotChangeHqsAndAFailedEngineLeavesTheRulesDecision) {
  // The engine is set to answer with a change of appearance. Getting the refusal instead shows
  // that its answer does not decide an order that asks for an HQ change.
  auto refused = take_hq_order(data.path(), "make an HQ for sales",
                               answering(R"({"act":"setting","name":"appearance","value":"light"})"), true);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->id, 1) << "no orders file yet";
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the rest of the sentence is left open.
  EXPECT_EQ(refused->reply.rfind("Only the user can change the HQs", 0), 0u);
  EXPECT_TRUE(list_hqs(data.path()).empty());

  bm::testing::LogSince log;
  CommanderEngine failing = [](const Bot&, const std::string&, const fs::path&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("claude failed: boom"));
  };
  auto ruled = take_hq_order(data.path(), "\u3000상황은?\u3000", failing, true);
  ASSERT_TRUE(ruled);
  // The refused order was stored too and took number 1.
  EXPECT_EQ(ruled->id, 2);
  EXPECT_TRUE(ruled->fallback);
  EXPECT_EQ(ruled->kind, "reply") << "a status question gets the status report";
  // Lengths are counted in characters, not bytes: the trimmed text has 4 characters but takes 10
  // bytes in UTF-8. The ideographic spaces around it are gone.
  EXPECT_TRUE(log.has("hq: order 2 received (4 chars)"));
  EXPECT_EQ(read_hq_orders(data.path()).front(), *ruled);
}

TEST_F(HqIntake, TheCompanionIntakeKeepsTheNewest2000AndOneOrderPerNumber) {
  std::vector<Order> many;
  for (std::int64_t id = 2000; id >= 1; --id) {
    Order o;
    o.id = id;
    o.text = "old";
    o.kind = "reply";
    many.push_back(o);
  }
  write_hq_orders(data.path(), many, 0);
  bm::testing::LogSince log;
  auto order = take_hq_order(data.path(), "한국어다섯", answering(R"({"act":"reply","text":"ok"})"), true);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->id, 2001);
  EXPECT_EQ(order->reply, "ok");
  EXPECT_TRUE(log.has("hq: order 2001 received (5 chars)"));
  auto orders = read_hq_orders(data.path());
  ASSERT_EQ(orders.size(), 2000u);
  EXPECT_EQ(orders.front().id, 2001);
  EXPECT_EQ(orders.back().id, 2);
  std::set<std::int64_t> ids;
  for (const auto& o : orders) ids.insert(o.id);
  // A set drops duplicates, so equal sizes mean that no number is stored twice.
  EXPECT_EQ(ids.size(), orders.size());
}

}  // namespace
}  // namespace bm::bot
