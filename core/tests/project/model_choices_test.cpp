/*
 * Checks which models each engine offers. Built-in plans come first, model-plans.json in the data
 * folder can replace them engine by engine, Codex can also list models from its own cache file,
 * and the project's chosen model is added if it is not there yet. The fixture keeps both folders
 * temporary, so nothing from the machine's own Codex folder gets in.
 */
#include "project/model_choices.h"

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {

using List = std::vector<std::string>;

class ModelChoicesTest : public ::testing::Test {
 protected:
  agent::ProjectAgentDefaults with_model(const std::string& engine, const std::string& model) {
    agent::ProjectAgentDefaults defaults;
    defaults.agents[engine].model = model;
    return defaults;
  }
  bm::testing::TempDir data{"bm-models"};
  bm::testing::TempDir codex{"bm-codex"};
  // Takes its path from codex, so it must be declared after it.
  bm::testing::ScopedEnv codex_home{"CODEX_HOME", codex.path().c_str()};
};

TEST_F(ModelChoicesTest, WithoutFilesTheBuiltInPlansHoldAndTheProjectModelIsAddedOnce) {
  auto choices = model_choices(data.path(), with_model("claude", "opus"));
  EXPECT_EQ(choices.size(), 5u);
  // "opus" is already in the built-in plan and so is not listed twice.
  EXPECT_EQ(choices["claude"], (List{"fable", "opus"}));
  EXPECT_EQ(choices["codex"], List{});
  EXPECT_EQ(choices["muse"], List{});
  EXPECT_EQ(choices["grok"], (List{"grok-4.7", "grok-4.7-build-fast"}));
  EXPECT_EQ(model_choices(data.path(), with_model("muse", "m1"))["muse"], (List{"m1"}));
}

TEST_F(ModelChoicesTest, ThePlanFileReplacesAnEngineWholeAndCodexListsByPriority) {
  // "hidden" is dropped although its priority 0 would put it first, and "none" has its blanks
  // trimmed and, lacking a priority, comes after 5.
  bm::testing::write_file(codex.path() / "models_cache.json",
                          R"({"models":[{"slug":"five","visibility":"list","priority":5},
                                        {"slug":" none ","visibility":"list"},
                                        {"slug":"hidden","visibility":"hide","priority":0},
                                        {"slug":"one","visibility":"list","priority":1},
                                        {"slug":"past","visibility":"list","priority":9223372036854775808},
                                        {"slug":"half","visibility":"list","priority":0.5}]})");
  // A priority past 64 signed bits sorts last, as one with a fraction does: it never wraps first.
  EXPECT_EQ(model_choices(data.path(), {})["codex"], (List{"one", "five", "none", "past", "half"}));

  bm::testing::write_file(data.path() / "model-plans.json",
                          R"({"claude":{"design":" opus ","code":"opus"},"codex":{"design":"gpt"}})");
  // The codex entry has a design model but no code model, which makes it broken: the cached models
  // go too, and only the project's "mine" is left.
  auto choices = model_choices(data.path(), with_model("codex", "mine"));
  EXPECT_EQ(choices["claude"], (List{"opus"}));
  EXPECT_EQ(choices["codex"], (List{"mine"})) << "a broken entry empties the engine's list";
  EXPECT_EQ(choices["antigravity"], (List{"gemini-4-neon-high", "gemini-4-carbon-high"}));

  bm::testing::write_file(data.path() / "model-plans.json", "not json");
  // A file that does not parse counts as no file, so the built-in plan is back.
  EXPECT_EQ(model_choices(data.path(), {})["claude"], (List{"fable", "opus"}));
}

}  // namespace
}  // namespace bm::project
