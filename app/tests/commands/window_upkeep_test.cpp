/*
 * Checks through the hub fixture that `collect_ui_garbage` answers null when `clearUndo` is given,
 * and that an empty argument object is refused with an error naming the missing key.
 */
#include <gtest/gtest.h>

#include "hub_fixture.h"

namespace bm::app::commands {
namespace {

using WindowUpkeep = HubCommandsTest;

TEST_F(WindowUpkeep, CollectingGarbageAnswersNullAndNeedsItsFlag) {
  auto done = call("collect_ui_garbage", {{"clearUndo", true}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, Json(nullptr));
  auto missing = call("collect_ui_garbage", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `clearUndo` for command `collect_ui_garbage`: command collect_ui_garbage missing required key clearUndo");
}

}  // namespace
}  // namespace bm::app::commands
