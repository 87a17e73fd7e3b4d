// The window's order command through the real dispatcher into the Zoderiz UD's chat.
#include <gtest/gtest.h>

#include "bot/hq/hq_order.h"
#include "hub_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "system/app_settings.h"

namespace bm::app::commands {
namespace {

class HqOrderCommand : public HubCommandsTest {
 protected:
  // Orders are answered at once by the rules; no job is started.
  bm::testing::ScopedEnv engine_off{"BRINDLEMOR_HQ_ENGINE", "off"};
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
};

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
  EXPECT_TRUE(log.has("hq: order from the app (5 chars, 0 picture(s))"));
  auto orders = bot::read_hq_orders(system::data_dir());
  ASSERT_FALSE(orders.empty());
  EXPECT_EQ((*answer)["id"], orders.front().id);
  EXPECT_EQ((*answer)["text"], "안녕하세요");
  EXPECT_EQ(Json::parse(bot::order_json(orders.front())), *answer) << "the answer is the stored order";

  auto dark = call("hq_order", {{"text", "switch to dark mode"}});
  ASSERT_TRUE(dark) << dark.error();
  EXPECT_EQ((*dark)["id"], orders.front().id + 1);
  EXPECT_EQ(system::current_setting_values(system::data_dir())["appearance"], "dark");
}

}  // namespace
}  // namespace bm::app::commands
