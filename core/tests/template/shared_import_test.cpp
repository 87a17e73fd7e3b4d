/*
 * Imports JSON share files into a project and checks both the reported outcome and the bots and
 * workflows that then exist. An import reuses what already matches and picks a free name where
 * something different holds the wanted one. The fixture creates the project, import writes the
 * text to a file and runs it, and outcome turns the result into JSON for comparison. Other tests
 * cover files that are refused and template payloads, which are read by different keys.
 */
#include "template/shared_import.h"

#include <gtest/gtest.h>
#include <optional>

#include "bot/bot_folders.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "support/temp_dir.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"

namespace bm::templates {
namespace {
namespace fs = std::filesystem;
using git::testing::log_text;
using git::testing::write_file;

// A repository added as the project "proj" of a fresh data folder; files to import are
// written beside it.
class SharedImport : public ::testing::Test {
 protected:
  // The project must exist before any import, because the bot and workflow folders are looked up
  // by the name proj. Each test gets its own fixture, so workflow numbering starts at 1 again.
  void SetUp() override { ASSERT_TRUE(hub::create_hub_folder(data.path() / "hub" / "proj", repo.path())); }
  std::expected<ImportOutcome, std::string> import(std::string_view text) {
    fs::path file = data.path() / "sent.json";
    write_file(file, std::string(text));
    return import_workflow_or_bot_file(data.path(), "proj", file);
  }
  Json outcome(std::string_view text) {
    auto got = import(text);
    // gtest evaluates the streamed error only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(got) << got.error();
    // A failed import yields a null Json, so the caller's comparisons fail without dereferencing
    // an empty result.
    return got ? import_outcome_json(*got) : Json();
  }
  bot::BotsLocation bots() const { return *bot::project_bots_location(data.path(), "proj"); }
  std::vector<workflow::Workflow> workflows() const {
    return workflow::list_workflows(*workflow::workflows_dir_in(data.path(), "proj"));
  }

  testing::TempDir data;
  git::testing::Repo repo{"proj"};
};

workflow::Routine no_routine() {
  workflow::Routine routine;
  routine.kind = "none";
  return routine;
}

workflow::Step shell_step(std::string command) {
  workflow::Step step;
  step.kind = "shell";
  step.command = std::move(command);
  return step;
}

constexpr const char* kShare = R"({"format":1,
  "workflow":{"name":"Review","steps":[{"kind":"bot","bot":"@Critic","prompt":"look"},{"kind":"shell","command":"make"}],
              "routine":{"kind":"none"}},
  "bots":[{"name":"@Critic","role":"Reads every change.","engine":"codex"},{"name":"Helper","role":"Helps.","engine":"nope"}]})";

TEST_F(SharedImport, AShareFileAddsItsBotsAndWorkflowAndASecondImportMatchesThem) {
  Json first = outcome(kShare);
  EXPECT_EQ(first, Json::parse(R"({"workflowId":1,"workflowName":"Review","workflowAdded":true,
                                   "botsAdded":["Critic","Helper"]})"));
  auto critic = bot::find_bot(bots(), "critic");
  ASSERT_TRUE(critic);
  EXPECT_EQ(critic->engine, "codex");
  EXPECT_EQ(bot::find_bot(bots(), "helper")->engine, "claude");  // an unknown engine
  auto flows = workflows();
  ASSERT_EQ(flows.size(), 1u);
  // The file writes @Critic; the step must carry the stored bot name without the @.
  EXPECT_EQ(flows[0].steps[0].bot, "Critic");
  EXPECT_NE(log_text().find("workflow added (1), 2 bot(s) added"), std::string::npos);

  // Nothing clashed the first time: the second import finds it all in place.
  Json second = outcome(kShare);
  // The id is that of the existing workflow, and workflowAdded being false tells this apart from a
  // new one.
  EXPECT_EQ(second, Json::parse(R"({"workflowId":1,"workflowName":"Review","workflowAdded":false,"botsAdded":[]})"));
  EXPECT_EQ(workflows().size(), 1u);
}

TEST_F(SharedImport, ClashingNamesGetTheNextFreeOneAndStepsFollowTheBots) {
  // This bot has the file's name but another role, so it is a clash and not a match.
  ASSERT_TRUE(bot::write_bot(bots(), "Critic", "Something else entirely.", "claude", false));
  auto dir = *workflow::workflows_dir_in(data.path(), "proj");
  ASSERT_TRUE(workflow::write_new_workflow(dir, "Review", {shell_step("ls")}, no_routine(), std::nullopt));
  // Takes the fallback name that the nameless import below would otherwise get.
  ASSERT_TRUE(workflow::write_new_workflow(dir, "Imported workflow", {}, no_routine(), std::nullopt));

  Json got = outcome(kShare);
  EXPECT_EQ(got["botsAdded"], Json::parse(R"(["Critic-2","Helper"])"));
  EXPECT_EQ(got["workflowName"], "Review 2");
  auto flows = workflows();
  ASSERT_EQ(flows.size(), 3u);
  // The step has to follow the rename; keeping Critic would point it at the bot that was there
  // before.
  EXPECT_EQ(flows[2].steps[0].bot, "Critic-2");
  EXPECT_EQ(bot::find_bot(bots(), "Critic")->role, "Something else entirely.");

  // The renamed bot does not match the file's bot, so it is written once more.
  EXPECT_EQ(outcome(kShare)["botsAdded"], Json::parse(R"(["Critic-3"])"));

  // A name of only spaces counts as missing, so the fallback applies, and as that is taken the
  // workflow gets a 2.
  Json nameless = outcome(R"({"workflow":{"name":"  ","steps":[{"kind":"shell","command":"x"}]}})");
  EXPECT_EQ(nameless["workflowName"], "Imported workflow 2");
  EXPECT_EQ(nameless["botsAdded"], Json::array());
}

TEST_F(SharedImport, FilesThatAreNotShareFilesAreRefusedInOneSentence) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"no bots in the list", R"({"bots":[]})", "There is no workflow or bot in this file to import."},
      {"empty object", "{}", "There is no workflow or bot in this file to import."},
      {"newer format", R"({"format":3,"bots":[{"name":"a","role":"b"}]})",
       "This file was made by a newer version of Brindlemor."},
      {"not json", "hello", "This is not a Brindlemor workflow or bot file."},
      {"a key twice", R"({"bots":[],"bots":[]})", "This is not a Brindlemor workflow or bot file."},
      {"text after the object", R"({"bots":[{"name":"a","role":"b"}]} x)",
       "This is not a Brindlemor workflow or bot file."},
      {"bot without role", R"({"bots":[{"name":"a"}]})", "This is not a Brindlemor workflow or bot file."},
  };
  for (const auto& c : cases) {
    auto got = import(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
  EXPECT_TRUE(workflows().empty());
  auto missing = import_workflow_or_bot_file(data.path(), "proj", data.path() / "nowhere.json");
  ASSERT_FALSE(missing);
  // The rest of the message gives the cause of the failed read, so only the fixed start is
  // compared.
  EXPECT_TRUE(missing.error().starts_with("The file could not be read: ")) << missing.error();
}

TEST_F(SharedImport, ATemplatePayloadGoesThroughTheTemplateApplyEvenWithShareKeys) {
  // A system-template payload is applied from its workflows list; the workflow key, which a share
  // file would use, adds nothing.
  Json got = outcome(R"({"format":2,"kind":"system-template","meta":{"id":"t","name":"T"},
    "workflows":[{"name":"Nightly","steps":[{"kind":"shell","command":"make"}]}],
    "workflow":{"name":"Ignored","steps":[]}})");
  EXPECT_EQ(got["workflowName"], "Nightly");
  EXPECT_EQ(got["workflowAdded"], true);
  ASSERT_TRUE(got["workflowId"].is_number());
  auto flows = workflows();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].name, "Nightly");
}

}  // namespace
}  // namespace bm::templates
