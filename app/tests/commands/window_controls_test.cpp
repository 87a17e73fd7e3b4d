#include "commands/window_controls.h"

#include <gtest/gtest.h>

#include "shell/dispatcher.h"
#include "shell/work_pool.h"

namespace bm::app::commands {
namespace {

// Without a window loop every window button answers a sentence, and none claims success.
TEST(WindowControls, AnswerThatNoWindowRunsAndRefuseAThemeOfAnotherType) {
  shell::WorkPool pool(1);
  shell::Dispatcher dispatcher(pool);
  dispatcher.add(window_controls_commands());
  for (const char* name : {"window_is_maximized", "window_minimize", "window_toggle_maximize", "window_close"}) {
    SCOPED_TRACE(name);
    auto answer = dispatcher.call(name, Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The window is not running.");
  }
  // The theme is applied when a window runs; its names are checked either way.
  EXPECT_TRUE(dispatcher.call("set_window_theme", Json{{"theme", "dark"}}));
  EXPECT_TRUE(dispatcher.call("set_window_theme", Json{{"theme", nullptr}}));
  auto refused = dispatcher.call("set_window_theme", Json{{"theme", 3}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The theme is \"light\", \"dark\" or none.");
}

// The badge answers nothing of its showing; only a count that is not a whole number of
// 0 or more is refused.
TEST(WindowControls, BadgeTakesOnlyWholeCounts) {
  shell::WorkPool pool(1);
  shell::Dispatcher dispatcher(pool);
  dispatcher.add(window_controls_commands());
  for (Json bad : {Json(-1), Json("3"), Json(2.5), Json(nullptr)}) {
    auto refused = dispatcher.call("set_app_badge", Json{{"count", bad}});
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error(), "The badge count is a whole number of 0 or more.");
  }
  auto shown = dispatcher.call("set_app_badge", Json{{"count", 150}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, Json(nullptr));
}

}  // namespace
}  // namespace bm::app::commands
