/*
 * Calls the settings commands by name through a dispatcher with all commands registered, and
 * checks both their answers and the settings file they leave. Each test has its own data folder,
 * set through the environment, so it starts from the defaults. One test reads the settings,
 * changes one and reads them again; the other sends arguments that must be refused.
 */
#include <gtest/gtest.h>

#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json_writer.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_all(dispatcher); }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }
  // Order matters from here on: home points into data, and the dispatcher is built on the pool, so
  // each must be declared after what it uses.
  bm::testing::TempDir data{"settings-commands"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::ScopedEnv path{"PATH", "/nonexistent"};
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(SettingsCommandsTest, TheViewAndAChangeAnswerTheSameRecord) {
  auto view = call("app_settings_view", Json::object());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["values"].size(), 15u);
  EXPECT_EQ((*view)["values"]["alert_sound"], "loud");
  EXPECT_EQ((*view)["pendingPermission"], nullptr);
  // The position of "values" as the first key is part of the answer's form.
  EXPECT_EQ(view->begin().key(), "values");

  // "Soft" is stored in lower case, and the file holds just the changed setting.
  auto changed = call("app_setting_set_user", {{"name", "alert_sound"}, {"value", "Soft"}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["values"]["alert_sound"], "soft");
  EXPECT_EQ(bm::testing::read_text(data / "settings.json"), "{\n  \"alertSound\": \"soft\"\n}");
  EXPECT_EQ(system::json_text(*call("app_settings_view", Json::object())), system::json_text(*changed));
}

TEST_F(SettingsCommandsTest, RefusalsComeBackAsTheirSentence) {
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"value", "on"}},
       "invalid args `name` for command `app_setting_set_user`: command app_setting_set_user missing required key name"},
      {{{"name", "celebration"}, {"value", 3}},
       "invalid args `value` for command `app_setting_set_user`: invalid type: integer `3`, expected a string"},
      {{{"name", "celebration"}, {"value", "loud"}}, "celebration takes full, quiet, off, not \"loud\"."},
  };
  for (const auto& c : cases) {
    auto answer = call("app_setting_set_user", c.args);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(data / "tailoring.json"));
}

}  // namespace
}  // namespace bm::app::commands
