// The autonomy panel's window commands through the real dispatcher and data folder.
#include <gtest/gtest.h>

#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/autonomy_guard.h"

namespace bm::app::commands {
namespace {

// Member order matters: home takes its value from data.path(), so data must be built first. On the
// way out the variable is released before the folder it names. The dispatcher likewise comes after
// the pool it is built on.
class AutonomyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_all(dispatcher); }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }
  std::string guard_text() { return bm::testing::read_text(system::guard_state_path(data.path())); }
  bm::testing::TempDir data{"autonomy-commands"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(AutonomyCommandsTest, PauseResumeAndRollBackAnswerTheSnapshot) {
  auto first = call("autonomy_snapshot", Json::object());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["paused"], false);
  // With no pause in force the key is left out altogether, not sent as null.
  EXPECT_FALSE(first->contains("pauseReason"));

  // A null reason counts as none given, so the stock sentence is stored. The resume call below
  // leaves the key out entirely, which is accepted too.
  auto paused = call("autonomy_set_paused", Json{{"paused", true}, {"reason", nullptr}});
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ((*paused)["pauseReason"], "Paused by user from desktop app");
  auto without = call("autonomy_set_paused", Json{{"paused", false}});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ((*without)["paused"], false);

  // The change record is written straight into the guard file, since no command called here makes
  // one. It starts as isolated and not rolled back, so the rollback has exactly one flag to turn.
  bm::testing::write_file(system::guard_state_path(data.path()),
                          R"({"paused":false,"changes":[{"changeId":"c1","timestamp":1,"subsystem":"merge",)"
                          R"("action":"tune","summary":"s","beforeState":{},"afterState":{},"isolated":true,)"
                          R"("rolledBack":false}]})");
  auto rolled = call("autonomy_rollback_change", Json{{"changeId", "c1"}});
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ((*rolled)["recentChanges"][0]["rolledBack"], true);
  EXPECT_EQ((*rolled)["recentChanges"][0]["isolated"], true);
  // The text is taken after the first rollback and compared after the refused second one, so a
  // refusal that rewrote the file would show.
  const std::string after = guard_text();
  auto again = call("autonomy_rollback_change", Json{{"changeId", "c1"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "change record 'c1' already rolled back");
  EXPECT_EQ(guard_text(), after);
}

TEST_F(AutonomyCommandsTest, BadArgumentsAreRefusedBeforeTheFileIsTouched) {
  // The cases are a missing flag, a flag of the wrong type, and a valid flag beside a reason that
  // is a number. The last shows that one bad optional argument refuses the whole call.
  for (const Json& args : {Json::object(), Json{{"paused", "yes"}}, Json{{"paused", true}, {"reason", 3}}}) {
    auto answer = call("autonomy_set_paused", args);
    EXPECT_FALSE(answer) << args.dump();
  }
  for (const Json& args : {Json::object(), Json{{"changeId", 7}}}) {
    auto answer = call("autonomy_rollback_change", args);
    EXPECT_FALSE(answer) << args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(data / "autonomy"));
}

}  // namespace
}  // namespace bm::app::commands
