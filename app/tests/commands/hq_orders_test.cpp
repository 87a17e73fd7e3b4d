// The window's order command through the real dispatcher into the Zoderiz UD's chat.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "bot/hq/hq_jobs.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_run_lock.h"
#include "bot/hq/hq_order.h"
#include "desktop_services.h"
#include "shell/events.h"
#include "hub_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "bot/hq_images.h"
#include "system/app_settings.h"
#include "system/base64.h"
#include "system/time.h"

namespace bm::app::commands {
namespace {

// Both overrides are members, so they are in force before SetUp runs and last as long as the test
// object. English is fixed because the tests compare whole reply sentences.
class HqOrderCommand : public HubCommandsTest {
 protected:
  // Orders are answered at once by the rules; no job is started.
  bm::testing::ScopedEnv engine_off{"BRINDLEMOR_HQ_ENGINE", "off"};
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
};

// Blank text is refused whether images is missing or null. An images value of the wrong type is a
// different error, which has to name the argument.
TEST_F(HqOrderCommand, AnEmptyOrderIsRefusedAndWritesNothing) {
  for (Json args : {Json{{"text", "   "}}, Json{{"text", "  "}, {"images", nullptr}}}) {
    auto answer = call("hq_order", args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_EQ(answer.error(), "The order is empty.");
  }
  EXPECT_TRUE(bot::read_hq_orders(system::data_dir()).empty());
  auto wrong = call("hq_order", {{"text", "hi"}, {"images", "a.png"}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("images"), std::string::npos) << wrong.error();
}

TEST_F(HqOrderCommand, AnOrderIsStoredAndAnsweredAsTheRecord) {
  bm::testing::LogSince log;
  auto answer = call("hq_order", {{"text", "안녕하세요"}});
  ASSERT_TRUE(answer) << answer.error();
  // The text is five characters but fifteen bytes in UTF-8, so the log line must count characters.
  EXPECT_TRUE(log.has("hq: order from the app (5 chars, 0 picture(s))"));
  auto orders = bot::read_hq_orders(system::data_dir());
  ASSERT_FALSE(orders.empty());
  EXPECT_EQ((*answer)["id"], orders.front().id);
  EXPECT_EQ((*answer)["text"], "안녕하세요");
  EXPECT_EQ(Json::parse(bot::order_json(orders.front())), *answer) << "the answer is the stored order";

  auto dark = call("hq_order", {{"text", "switch to dark mode"}});
  ASSERT_TRUE(dark) << dark.error();
  EXPECT_EQ((*dark)["id"], orders.front().id + 1);
  // The setting is already saved when the call returns, so the rule was carried out within the
  // call.
  EXPECT_EQ(system::tailoring_values(system::data_dir())["appearance"], "dark");
}

// What the window hears: every "hub-changed" payload, in the order sent.
struct HubNotices {
  shell::EventBus bus;
  std::mutex mutex;
  std::vector<Json> sent;
  // Listens first and publishes the bus second, so a command cannot send a notice before the
  // callback is in place.
  HubNotices() {
    bus.attach([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      if (name == "hub-changed") sent.push_back(payload);
    });
    set_desktop_app({&bus, nullptr});
  }
  // The desktop app setting holds a pointer to this object's bus, so it must be cleared before the
  // bus is destroyed.
  ~HubNotices() { set_desktop_app({}); }
  // Returns what arrived since the last call and forgets it, so one expectation does not see the
  // notices of the one before.
  std::vector<std::pair<std::string, Json>> take() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& p : sent) out.emplace_back(p["project"].get<std::string>(), p["areas"]);
    sent.clear();
    return out;
  }
};

TEST_F(HqOrderCommand, AnOrderTellsTheWindowAndAThemeSwitchTellsItFirst) {
  HubNotices notices;
  using Seen = std::vector<std::pair<std::string, Json>>;
  ASSERT_TRUE(call("hq_order", {{"text", "what is running?"}}));
  EXPECT_EQ(notices.take(), (Seen{{"", Json::array({"hq"})}}));

  ASSERT_TRUE(call("hq_order", {{"text", "switch to dark mode"}}));
  // The comparison covers order as well as content: settings has to come before hq.
  EXPECT_EQ(notices.take(), (Seen{{"", Json::array({"settings"})}, {"", Json::array({"hq"})}}));

  // A refused order sends nothing.
  EXPECT_FALSE(call("hq_order", {{"text", "  "}}));
  EXPECT_TRUE(notices.take().empty());
}

// Runs the start-up pass over three cases: an order too old to restart, a recent one with the
// watch switched off, and the same recent one with the watch on. Only the last may send a notice.
TEST_F(HqOrderCommand, TheStartUpPassTellsTheChatOnlyWhenItRestartedAnOrder) {
  const fs::path data = system::data_dir();
  fs::remove_all(data / "hqs");
  HubNotices notices;
  const std::int64_t now = system::unix_time_ms();
  // Stores an order that looks cut off: still "thinking", with its time set back by idle
  // milliseconds. The text is one the rules can answer, so a restart can finish with the engine
  // off.
  auto store = [&](std::int64_t id, std::int64_t idle) {
    bot::Order o;
    o.id = id;
    o.at = now - idle;
    o.text = "what is running?";
    o.kind = "thinking";
    bot::save_hq_order(data, o);
  };
  // Cut off seven hours ago: failed, nothing restarted, nothing told.
  store(1, 7 * 3'600'000);
  // 7 * 3'600'000 is 25,200,000 ms, or seven hours, which is past the age at which the pass still
  // restarts an order.
  recover_orders_after_start(data, &notices.bus);
  EXPECT_TRUE(notices.take().empty());
  EXPECT_EQ(bot::read_hq_orders(data).front().kind, "reply");

  {
    // Lives in this block alone, so the variable is back to its former state for the pass below.
    bm::testing::ScopedEnv off{"BRINDLEMOR_NO_BOT_WATCH", "1"};
    store(2, 60'000);
    recover_orders_after_start(data, &notices.bus);
    EXPECT_TRUE(notices.take().empty());
    EXPECT_EQ(bot::read_hq_orders(data).front().attempts, 0u) << "the watch switched off leaves the order alone";
  }

  // Order 2 is about a minute old and its attempts are still 0, so this pass takes it up and
  // raises them to 1.
  recover_orders_after_start(data, &notices.bus);
  using Seen = std::vector<std::pair<std::string, Json>>;
  EXPECT_EQ(notices.take(), (Seen{{"", Json::array({"hq"})}}));
  // The restarted job answers by the rules; wait for it so nothing outlives the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bot::Order two;
  // Three things have to settle: the stored kind, the job and its lock file. Waiting for the kind
  // alone could let the test end with the job still winding up. After 60 seconds the loop gives
  // up, and the kind check below fails if the order is still open.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& o : bot::read_hq_orders(data))
      if (o.id == 2) two = o;
  } while ((two.kind == "thinking" || bot::hq_job_running(data, 2) || fs::exists(bot::hq_run_lock_path(data, 2))) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(two.attempts, 1u);
  EXPECT_NE(two.kind, "thinking");
}

// Orders as the chat file keeps them: newest first, ids counting up from 1.
void store_orders(int count) {
  std::vector<bot::Order> orders;
  // Counts down because the list is newest first: a count of 3 gives ids 3, 2, 1 with times 1003,
  // 1002, 1001.
  for (int id = count; id >= 1; --id) {
    bot::Order order;
    order.id = id;
    order.at = 1000 + id;
    order.kind = "reply";
    order.text = "order " + std::to_string(id);
    order.reply = "answer " + std::to_string(id);
    orders.push_back(order);
  }
  bot::write_hq_orders(system::data_dir(), orders, 0);
}

std::vector<std::int64_t> ids(const Json& orders) {
  std::vector<std::int64_t> out;
  for (const auto& order : orders) out.push_back(order["id"]);
  return out;
}

TEST_F(HqOrderCommand, HistoryPagesThroughOlderOrdersWithinItsLimits) {
  fs::remove_all(system::data_dir() / "hqs");
  auto none = call("hq_history", Json::object());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), R"({"orders":[],"hasMore":false,"total":0})");
  store_orders(250);
  struct Case {
    Json args;
    std::size_t size;
    std::int64_t first;
    bool more;
  };
  // Without a limit a page holds 40. A limit is brought into the range 1 to 200, so 0 gives one
  // order and 500 gives 200. before is exclusive: 41 with limit 40 gives ids 40 down to 1, which
  // leaves nothing older and makes hasMore false, while 30 gives the 29 ids below it. A before of
  // 1 or less gives an empty page, not an error.
  const Case cases[] = {
      {Json::object(), 40, 250, true},
      {{{"limit", nullptr}, {"before", nullptr}}, 40, 250, true},
      {{{"limit", 0}}, 1, 250, true},
      {{{"limit", 500}}, 200, 250, true},
      {{{"before", 41}, {"limit", 40}}, 40, 40, false},
      {{{"before", 30}}, 29, 29, false},
      {{{"before", 1}}, 0, 0, false},
      {{{"before", -5}}, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto page = call("hq_history", c.args);
    ASSERT_TRUE(page) << page.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : page->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"orders", "hasMore", "total"})) << c.args.dump();
    EXPECT_EQ((*page)["orders"].size(), c.size) << c.args.dump();
    if (c.size > 0) {
      EXPECT_EQ((*page)["orders"][0]["id"], c.first) << c.args.dump();
    }
    EXPECT_EQ((*page)["hasMore"], c.more) << c.args.dump();
    EXPECT_EQ((*page)["total"], 250) << c.args.dump();
  }
  auto page = call("hq_history", {{"before", 3}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(ids((*page)["orders"]), (std::vector<std::int64_t>{2, 1})) << "newest first";
  // With 250 orders newest first, index i holds id 250 - i, so index 248 is order 2, the first on
  // this page.
  EXPECT_EQ((*page)["orders"][0], Json::parse(bot::order_json(bot::read_hq_orders(system::data_dir())[248])));

  auto wrong = call("hq_history", {{"limit", "ten"}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("limit"), std::string::npos) << wrong.error();
  fs::remove_all(system::data_dir() / "hqs");
}

TEST_F(HqOrderCommand, OverviewShowsTheHqsTheirProjectsAndTheNewestSixtyOrders) {
  const fs::path data = system::data_dir();
  fs::remove_all(data / "hqs");
  auto empty = call("hq_overview", Json::object());
  ASSERT_TRUE(empty) << empty.error();
  std::vector<std::string> keys;
  for (const auto& [name, value] : empty->items()) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"sections", "orders", "memory", "workflowSchedule", "totalOrders",
                                            "hasMoreOrders", "tav", "chatModel"}));
  ASSERT_EQ((*empty)["sections"].size(), 1u) << "the fixture's project belongs to no HQ";
  EXPECT_EQ((*empty)["sections"][0]["commander"], "king");
  EXPECT_EQ((*empty)["sections"][0]["projects"][0]["key"], key);
  EXPECT_EQ((*empty)["sections"][0]["projects"][0]["lastMerge"], nullptr);

  // One more than the overview shows, so 60 come back, the list starts at 61 and hasMoreOrders is
  // true.
  store_orders(61);
  // Naming the fixture's key in projects puts that project in this HQ, which is what makes the
  // earlier section go away.
  write_text(data / "hqs" / "7.json", Json{{"id", "7"}, {"name", "Shop"}, {"purpose", "sell"}, {"projects", {key}},
                                           {"created", 1}}.dump());
  // A single waiting mission in the hub has to show up in both counts, the project's and the HQ's.
  write_text(hub / "missions" / "1.json",
             Json{{"id", 1}, {"title", "a"}, {"goal", "G"}, {"status", "waiting"}}.dump());
  ASSERT_TRUE(bot::remember_hq_memo(data, "The user likes short answers."));
  auto full = call("hq_overview", Json::object());
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ((*full)["sections"].size(), 1u) << "every project sits in an HQ: no section for the Zoderiz UD";
  const Json& shop = (*full)["sections"][0];
  EXPECT_EQ(shop["id"], "7");
  EXPECT_EQ(shop["name"], "Shop");
  EXPECT_EQ(shop["purpose"], "sell");
  EXPECT_EQ(shop["waiting"], 1);
  EXPECT_EQ(shop["projects"][0]["waiting"], 1);
  EXPECT_EQ((*full)["orders"].size(), 60u);
  EXPECT_EQ((*full)["orders"][0]["id"], 61);
  EXPECT_EQ((*full)["totalOrders"], 61);
  EXPECT_EQ((*full)["hasMoreOrders"], true);
  ASSERT_EQ((*full)["memory"].size(), 1u);
  EXPECT_EQ((*full)["memory"][0]["text"], "The user likes short answers.");
  EXPECT_EQ((*full)["workflowSchedule"]["totalDaily"], 0);
  EXPECT_EQ((*full)["chatModel"].dump(), R"({"engine":"","model":"","effort":""})");
  // The fixture's TearDown removes the hub but not the HQ data, so it is cleared here for the
  // tests that follow.
  fs::remove_all(data / "hqs");
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The composer's pictures: staged by data URL or dropped path, shown again by name.
TEST_F(HqOrderCommand, APictureIsStagedByDataOrPathAndShownBackByName) {
  // The eight signature bytes are real and the rest is plain text. Staging accepts it, so a
  // picture is known by its leading bytes and is not decoded.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const std::string url = "data:image/png;base64," + system::base64_encode(png);
  auto staged = call("hq_stage_image", {{"path", nullptr}, {"data", url}});
  ASSERT_TRUE(staged) << staged.error();
  const std::string name = staged->get<std::string>();
  EXPECT_TRUE(bot::picture_name_is_valid(name)) << name;
  // A blank path counts as none, and the base64 may come without the data URL prefix. The same
  // bytes give the same name, so the folder below still holds one file.
  auto again = call("hq_stage_image", {{"path", "  "}, {"data", system::base64_encode(png)}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Json(name)) << "the same picture keeps one name";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(system::data_dir() / "hqs" / "images")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);

  const fs::path dropped = system::data_dir() / "drop.gif";
  bm::testing::write_file(dropped, "GIF89a....");
  auto by_path = call("hq_stage_image", {{"path", dropped.string()}, {"data", url}});
  ASSERT_TRUE(by_path) << by_path.error();
  EXPECT_TRUE(by_path->get<std::string>().ends_with(".gif")) << "a path wins over data";

  auto shown = call("hq_image", {{"name", name}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, Json(url));

  // The bytes decide the type, so BM data is refused even though its URL says PNG. An empty
  // sentence marks the case where just the start of the error is checked.
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json{{"path", "   "}}, "No picture was given."},
      {Json::object(), "No picture was given."},
      {Json{{"data", "data:image/png;base64," + system::base64_encode("BM......")}},
       "Only PNG, JPEG, GIF and WebP pictures can be sent."},
      {Json{{"data", "not base64!"}}, "The picture could not be read."},
      {Json{{"path", (system::data_dir() / "missing.png").string()}}, ""},
  };
  for (const auto& [args, sentence] : refused) {
    auto answer = call("hq_stage_image", args);
    ASSERT_FALSE(answer) << args.dump();
    if (!sentence.empty()) EXPECT_EQ(answer.error(), sentence) << args.dump();
    else EXPECT_TRUE(answer.error().starts_with("Could not read the picture: ")) << answer.error();
  }
  // A path that climbs out of the folder, a name in the wrong case and a name never stored all get
  // the same answer.
  for (const std::string& bad : std::vector<std::string>{"../" + name, upper(name), "000000000000000000000000.png"}) {
    auto answer = call("hq_image", {{"name", bad}});
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error(), "No such picture.");
  }
}

}  // namespace
}  // namespace bm::app::commands
