/*
 * Checks how the model and effort a user has set are read from the settings files of three
 * engines, and when usage figures are exhausted or due for a new read. The settings cases write
 * one file into a temporary folder and compare the parsed pair, where a missing half is nullopt;
 * the folder lookup is then tried through environment variables. The usage cases pass the current
 * time in as a number, so no clock is involved, but they work on one shared usage state that has
 * to be put back afterwards.
 */
#include "agent/engine_settings.h"

#include <gtest/gtest.h>
#include <optional>
#include <utility>

#include "agent/usage_records.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using testing::write_file;
using Setting = EngineModelSetting;

// An effort set for the model beats the top-level one. For "opus[1m]" the entry claude-opus-4-5 is
// taken over claude-opus-4, and its " high " is trimmed; for "opus" the exact name wins over
// opus-x. An empty effort falls back to the top level, "default" means no model, and wrong types
// or broken JSON give an empty setting.
TEST(ModelSettings, ClaudeSettingsFile) {
  static const struct {
    const char* file;
    Setting expected;
  } cases[] = {
      {R"({"model":"opus[1m]","modelSettings":{"claude-opus-4":{"effortLevel":"low"},)"
       R"("claude-opus-4-5":{"effortLevel":" high "}},"effortLevel":"medium"})",
       {"opus[1m]", "high"}},
      {R"({"model":"opus","modelSettings":{"opus":{"effortLevel":"low"},"opus-x":{"effortLevel":"max"}}})",
       {"opus", "low"}},
      {R"({"model":"default","effortLevel":"medium"})", {std::nullopt, "medium"}},
      {R"({"model":" sonnet ","modelSettings":{"sonnet":{"effortLevel":""}},"effortLevel":"high"})",
       {"sonnet", "high"}},
      {R"({"model":5,"effortLevel":7})", {}},
      {"[1,2]", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir dir;
    write_file(dir / "settings.json", c.file);
    EXPECT_EQ(read_claude_model_setting(dir / "settings.json"), c.expected) << c.file;
  }
}

// A model under [profiles.x] is ignored. When a key is repeated the last one wins, so 'o4' gives
// way to "o3"; an empty effort counts as none, and a line that is no key does not spoil the rest.
TEST(ModelSettings, CodexConfigOnlyBeforeTheFirstTable) {
  static const struct {
    const char* file;
    Setting expected;
  } cases[] = {
      {"# mine\nmodel = \"gpt-5-codex\" # the usual\r\n[profiles.x]\nmodel = \"o3\"\n", {"gpt-5-codex", std::nullopt}},
      {"model_reasoning_effort = ''\nmodel='o4'\nmodel = \"o3\"\n", {"o3", std::nullopt}},
      {"model_reasoning_effort = \"high\"\nnot a key line\n", {std::nullopt, "high"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir dir;
    write_file(dir / "config.toml", c.file);
    EXPECT_EQ(read_codex_model_setting(dir / "config.toml"), c.expected) << c.file;
  }
}

// A known effort in trailing brackets is split off and lower-cased, yet a separate effort key
// overrides it: "(High)" with "Low" gives low. "(preview)" is no effort and stays in the name, and
// "(max)" keeps its text as the model because nothing else would be left.
TEST(ModelSettings, AntigravityModelMayCarryItsEffort) {
  static const struct {
    const char* file;
    Setting expected;
  } cases[] = {
      {R"j({"model":"Gemini 3 Pro (HIGH)"})j", {"Gemini 3 Pro", "high"}},
      {R"j({"model":"Gemini 3 Pro (High)","effort":"Low"})j", {"Gemini 3 Pro", "low"}},
      {R"j({"model":"Gemini 3 Pro (preview)","reasoningEffort":"Medium"})j", {"Gemini 3 Pro (preview)", "medium"}},
      {R"j({"model":"(max)"})j", {"(max)", "max"}},
      {R"j({"model":"DEFAULT"})j", {}},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir dir;
    write_file(dir / "settings.json", c.file);
    EXPECT_EQ(read_antigravity_model_setting(dir / "settings.json"), c.expected) << c.file;
  }
}

TEST(ModelSettings, TheFoldersComeFromTheToolsVariables) {
  bm::testing::TempDir home;
  // HOME points into the temporary folder so that the real settings of whoever runs the test are
  // not read.
  bm::testing::ScopedEnv home_env("HOME", home.path().c_str());
  bm::testing::ScopedEnv user("BRINDLEMOR_USER_CLAUDE_CONFIG_DIR", (home / "mine").c_str());
  bm::testing::ScopedEnv claude("CLAUDE_CONFIG_DIR", (home / "account").c_str());
  bm::testing::ScopedEnv codex("CODEX_HOME", "");
  bm::testing::ScopedEnv agy("ANTIGRAVITY_APP_DATA_DIR", nullptr);
  auto none = read_engine_model_settings();
  // Without files each engine still has its entry, only an empty one.
  EXPECT_EQ(none, (EngineModelSettings{{"Antigravity", {}}, {"Claude", {}}, {"Codex", {}}}));

  write_file(home / "mine/settings.json", R"({"model":"opus"})");
  write_file(home / "account/settings.json", R"({"model":"haiku"})");
  write_file(home / ".codex/config.toml", "model = \"o3\"\n");
  write_file(home / ".gemini/antigravity-cli/settings.json", R"({"model":"flash"})");
  auto settings = read_engine_model_settings();
  // Both Claude folders hold a file; "opus" rather than "haiku" shows that the user's own folder
  // variable goes before CLAUDE_CONFIG_DIR.
  EXPECT_EQ(settings["Claude"].model, "opus");
  // An empty CODEX_HOME counts as unset, so .codex under HOME is used.
  EXPECT_EQ(settings["Codex"].model, "o3");
  EXPECT_EQ(settings["Antigravity"].model, "flash");
}

// The pair is the reset time and the percentage used, followed by the current time. A reset at 10
// is already over at 10, while an unknown reset keeps a full window exhausted.
TEST(UsageRecords, WindowsAreExhaustedAtFullUntilTheyReset) {
  EXPECT_TRUE(window_exhausted({std::nullopt, 100}, 10));
  EXPECT_TRUE(window_exhausted({11, 120}, 10));
  EXPECT_FALSE(window_exhausted({10, 100}, 10));
  EXPECT_FALSE(window_exhausted({std::nullopt, 99.9}, 10));
}

TEST(UsageRecords, AReadIsDueWhenTheKeptSnapshotIsOldOrOfAnotherFolder) {
  auto& state = usage_state();
  // The lock is released when the lambda returns, so it is not held during the calls being
  // checked.
  auto put = [&](std::optional<UsageSnapshot> last, std::optional<double> end, bool running) {
    std::lock_guard guard(state.mutex);
    state.last = std::move(last);
    state.last_pass_end = end;
    state.running = running;
  };
  UsageSnapshot snapshot;
  // The trailing slash is deliberate: "/data" below must still count as the same folder.
  snapshot.data_dir = "/data/";
  snapshot.taken_at = 1000;
  put(std::nullopt, std::nullopt, false);
  EXPECT_TRUE(usage_read_due("/data", false, 1000));
  put(snapshot, 1005, true);
  EXPECT_FALSE(usage_read_due("/data", true, 2000)) << "never while a pass runs";
  put(snapshot, 1005, false);
  EXPECT_TRUE(usage_read_due("/other", false, 1001));
  // A time before the snapshot's own 1000, as after a clock set back, makes a read due.
  EXPECT_TRUE(usage_read_due("/data", false, 999));
  // The snapshot taken at 1000 is old after 240 seconds: due at 1240, not yet at 1239.
  EXPECT_TRUE(usage_read_due("/data", false, 1240));
  EXPECT_FALSE(usage_read_due("/data", false, 1239));
  testing::LogWatch log;
  // The second argument marks a read that was asked for. It skips the 240-second wait, but is
  // still refused shortly after a pass: with the pass ended at 1005, 1019 is too soon and 1020 is
  // accepted.
  EXPECT_FALSE(usage_read_due("/data", true, 1019));
  EXPECT_TRUE(log.has("usage read asked for right after one ended: showing that read instead of running every CLI"));
  EXPECT_TRUE(usage_read_due("/data", true, 1020));
  // The state outlives this test, so it is emptied for whichever test runs next in the same
  // process.
  put(std::nullopt, std::nullopt, false);
}

}  // namespace
}  // namespace bm::agent
