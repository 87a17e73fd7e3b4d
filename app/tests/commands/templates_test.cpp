/*
 * Drives the template and shared-file commands through the fixture's ok and refused helpers, and
 * checks both the JSON answered and what reaches the hub, the library and the disk. Applying a
 * template or making a project from one has to announce a hub change, while exports and refused
 * applies must announce none. Tests that open a file window run on their own Xvfb display and
 * start the window's answer before calling the command. The template library is state that tests
 * could pass on to each other, so the teardown deletes it.
 */
#include <gtest/gtest.h>
#include <optional>

#include "bot/bot_folders.h"
#include "commands/desk_fixture.h"
#include "hub/docs_folder.h"
#include "project/project_boost.h"
#include "support/env.h"
#include "support/files.h"
#include "support/picker_driver.h"
#include "support/temp_dir.h"
#include "support/template_service_stand_in.h"
#include "support/xvfb.h"
#include "template/template_builtin.h"
#include "template/template_library.h"
#include "template/template_payload.h"
#include "template/template_share_code.h"
#include "workflow/workflow_file.h"

namespace bm::app::commands {
namespace {

class TemplateCommandsTest : public DeskRepoTest {
 protected:
  // The library goes first, before the base fixture takes down its own part. One entry left over
  // would upset the list test, which expects exactly four rows before it saves its own. The error
  // code keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(templates::saved_templates_dir(system::data_dir()), ec);
    DeskRepoTest::TearDown();
  }
};

TEST_F(TemplateCommandsTest, TheListHoldsBuiltInsThenTheLibrary) {
  Json bare = ok("list_system_templates", Json::object());
  ASSERT_EQ(bare.size(), 4u);
  EXPECT_EQ(bare[0]["id"], "solo-builder");
  EXPECT_EQ(bare[3]["id"], "research-monitor");
  for (const auto& entry : bare) {
    EXPECT_TRUE(entry["builtin"].get<bool>());
    EXPECT_FALSE(entry.contains("filePath"));
  }
  EXPECT_EQ(bare[1]["counts"]["bots"], 2);
  EXPECT_EQ(bare[1]["counts"]["hq"], true);

  // A built-in serves as a valid body, so only the id and name need changing. It is saved straight
  // into the library, not through a command, which leaves the listing as the one command under
  // test.
  templates::SystemTemplate mine = templates::system_templates(false)[0];
  mine.meta.id = "My Team";
  mine.meta.name = "Mine";
  ASSERT_TRUE(templates::save_template_to_library(system::data_dir(), mine));
  Json listed = ok("list_system_templates", Json::object());
  ASSERT_EQ(listed.size(), 5u);
  // The id becomes a slug on saving: "My Team" is lower-cased and its space turns into a hyphen,
  // giving both this id and the file name my-team.brindlemor. Index 4 is the first place after the
  // four built-ins.
  EXPECT_EQ(listed[4]["id"], "my-team");
  EXPECT_FALSE(listed[4]["builtin"].get<bool>());
  EXPECT_TRUE(listed[4]["filePath"].get<std::string>().ends_with("templates/my-team.brindlemor"));
}

TEST_F(TemplateCommandsTest, ApplyingABuiltInTemplateReportsAndAnnouncesOnce) {
  Json report = ok(
      "apply_system_template",
      where({{"sourceKind", "builtin"}, {"source", "solo-builder"}, {"options", {{"sections", {{"issues", false}}}}}}));
  EXPECT_EQ(report["templateName"], "Solo Builder System");
  EXPECT_EQ(report["projectKey"], key);
  EXPECT_EQ(report["botsAdded"], Json::array({"reviewer"}));
  EXPECT_EQ(report["issuesAdded"], Json::array()) << "the issues switch was off";
  EXPECT_EQ(report["docsAdded"], Json::array({"Ops Playbook"}));
  EXPECT_TRUE(bot::find_bot(*bot::project_bots_location(system::data_dir(), key), "reviewer"));
  EXPECT_EQ(project::read_memory_boost(hub, 0).target, 2u);
  // The list of changes builds up over the test: one entry after this apply, two after the pasted
  // code, and still two at the end, once both refusals have run.
  auto changes = hub_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["project"], key);
  // All six areas are named although the issues section was switched off, so the announcement does
  // not shrink with the options. JSON arrays compare in order, so the order of the areas is pinned
  // as well.
  EXPECT_EQ(changes[0]["areas"], Json::array({"workflows", "bots", "channels", "docs", "issues", "settings"}));

  // A code pasted from another installation applies the same way.
  auto code = templates::make_share_code(templates::system_templates(false)[3]);
  // Index 3 is research-monitor, whose bot is scout. It differs from the reviewer added above, so
  // the second report cannot be mistaken for a repeat of the first.
  ASSERT_TRUE(code);
  Json second = ok("apply_system_template", where({{"sourceKind", "code"}, {"source", *code}}));
  EXPECT_EQ(second["botsAdded"], Json::array({"scout"}));

  EXPECT_EQ(refused("apply_system_template", where({{"sourceKind", "zip"}, {"source", "x"}})),
            "Unknown template source kind: zip");
  // Written without the where helper because the project key itself has to be wrong here.
  EXPECT_EQ(
      refused("apply_system_template", {{"project", "nothere"}, {"sourceKind", "builtin"}, {"source", "solo-builder"}}),
      "Project not found.");
  EXPECT_EQ(hub_changes().size(), 2u) << "a failed apply announces nothing";
}

TEST_F(TemplateCommandsTest, ANewProjectIsMadeFromATemplate) {
  bm::testing::TempDir projects;
  // New project folders are made under this root, so pointing it at a temporary folder keeps the
  // test out of the real projects and lets it look for the folders by name.
  bm::testing::ScopedEnv root("BRINDLEMOR_PROJECTS", projects.path().c_str());
  EXPECT_EQ(refused("create_project_from_template", {{"name", "Never"}, {"sourceKind", "builtin"}, {"source", "nope"}}),
            "Built-in template not found.");
  EXPECT_FALSE(fs::exists(projects / "Never")) << "the template is read before the folder is made";

  // The name arrives with two spaces at each end and the folder is expected as "Growth Desk", so
  // the ends are trimmed and the inner space stays. A null for options counts the same as leaving
  // them out.
  Json made =
      ok("create_project_from_template",
         {{"name", "  Growth Desk  "}, {"sourceKind", "builtin"}, {"source", "growth-crm"}, {"options", nullptr}});
  std::string new_key = made["projectKey"];
  EXPECT_TRUE(fs::is_directory(projects / "Growth Desk" / ".git"));
  EXPECT_EQ(made["report"]["projectKey"], new_key);
  EXPECT_EQ(made["report"]["crmDealsAdded"], 1) << "no options: every section, the deals included";
  auto new_hub = *hub::project_hub_dir(system::data_dir(), new_key);
  auto docs = hub::read_docs_folder(new_hub);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "Sales Pipeline Playbook");
  auto changes = hub_changes();
  // Only the last announcement is checked, so making the project may announce changes of its own
  // before the template's. The areas are the same six as for an apply, but settings comes first
  // here instead of last.
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back()["project"], new_key);
  EXPECT_EQ(changes.back()["areas"], Json::array({"settings", "workflows", "bots", "channels", "docs", "issues"}));
  // The new project's hub lies in the data folder, not under the temporary projects root, so it
  // would outlive the test unless removed by hand.
  std::error_code ec;
  fs::remove_all(new_hub, ec);
}

TEST_F(TemplateCommandsTest, PreviewsLibraryDeletionAndTheFileChooser) {
  // The kind is matched without regard to case. The " Zip " case below shows the same from the
  // refusing side: the message quotes it as zip, trimmed and in lower case.
  Json preview = ok("preview_system_template", where({{"sourceKind", "BUILTIN"}, {"source", "growth-crm"}}));
  EXPECT_EQ(preview["meta"]["id"], "growth-crm");
  EXPECT_EQ(preview["counts"]["crmDeals"], 1);
  EXPECT_TRUE(preview["hasSchedules"].get<bool>());
  EXPECT_EQ(preview["warnings"][0], "Weekly CRM Pipeline Review schedule (daily 09:30). Manual runs only by default.");
  // A preview needs no project: a null is accepted, and the template is read all the same.
  Json unbound =
      ok("preview_system_template", {{"sourceKind", "builtin"}, {"source", "solo-builder"}, {"project", nullptr}});
  EXPECT_EQ(unbound["meta"]["id"], "solo-builder");
  EXPECT_EQ(refused("preview_system_template", {{"sourceKind", " Zip "}, {"source", "x"}}),
            "Unknown template source kind: zip");

  templates::SystemTemplate mine = templates::system_templates(false)[0];
  mine.meta.id = "gone";
  ASSERT_TRUE(templates::save_template_to_library(system::data_dir(), mine));
  // Deleting answers whether something was removed. The second call finds nothing under the id and
  // answers false instead of an error.
  EXPECT_EQ(ok("delete_saved_template", {{"id", "gone"}}), true);
  EXPECT_EQ(ok("delete_saved_template", {{"id", "gone"}}), false);

  bm::testing::XvfbDisplay screen;
  // Everything above needs no display and has already been checked by the time this skips; only
  // the chooser part is lost.
  if (screen.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  bm::testing::ScopedEnv display{"DISPLAY", screen.display().c_str()};
  bm::testing::TempDir place;
  fs::path file = place / "team.brindlemor";
  ASSERT_TRUE(templates::write_template_file(file, templates::system_templates(false)[3]));
  // The chooser is found by a pattern; the title's parentheses and dots would be read as one.
  const std::string title = "Pick a Brindlemor system template";
  // The answer has to be started before the command, because the command does not return until the
  // chooser closes and this thread could not type into it meanwhile. Its result is collected
  // afterwards with get, which tells whether the window was really found and answered.
  auto typed = bm::testing::answer_chooser(screen.display(), title, file.string());
  Json picked = ok("pick_template_file", where());
  ASSERT_TRUE(typed.get());
  EXPECT_EQ(picked["filePath"], file.string());
  EXPECT_EQ(picked["preview"]["meta"]["id"], "research-monitor");
  auto closed = bm::testing::answer_chooser(screen.display(), title, std::nullopt);
  EXPECT_EQ(ok("pick_template_file", where()), Json(nullptr));
  ASSERT_TRUE(closed.get());
}

TEST_F(TemplateCommandsTest, AProjectIsExportedAsACodeALibraryEntryAndAWebLink) {
  Json seen = ok("inspect_project_template", where());
  EXPECT_EQ(seen["projectKey"], key);
  EXPECT_EQ(seen["hasFolder"], true);
  EXPECT_EQ(seen["hqName"], nullptr);
  EXPECT_FALSE(seen.contains("hqProjects")) << "a project in no headquarters lists no members";
  // Gives the project something to export: this template adds the bot reviewer, which the counts
  // and the parsed code below look for.
  ok("apply_system_template", where({{"sourceKind", "builtin"}, {"source", "solo-builder"}}));
  // The apply above has announced already, so the count is taken here and compared at the end;
  // whatever the exports added would show as a difference.
  const std::size_t announced = hub_changes().size();

  const Json options = {{"name", "Desk Kit"}, {"tags", Json::array({"ops"})}, {"sections", {{"issues", false}}}};
  Json coded = ok("export_project_template_code", where({{"options", options}}));
  const std::string code = coded["shareCode"];
  EXPECT_TRUE(code.starts_with("brindlemor-tpl:v2:"));
  EXPECT_EQ(coded["summary"]["id"], "desk-kit");
  EXPECT_EQ(coded["summary"]["counts"]["bots"], 1);
  EXPECT_EQ(coded["summary"]["counts"]["issues"], 0) << "the issues switch was off";
  // Reading the code back shows that the tags and the bot travel inside it and not just in the
  // summary answered beside it.
  auto back = templates::parse_share_code(code);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->meta.tags, std::vector<std::string>{"ops"});
  EXPECT_EQ(back->bots[0].name, "reviewer");

  // Saving twice under one name keeps one library entry.
  Json first = ok("save_project_template", where({{"options", options}}));
  Json second = ok("save_project_template", where({{"options", options}}));
  EXPECT_EQ(second["id"], "desk-kit");
  EXPECT_FALSE(second["builtin"].get<bool>());
  EXPECT_TRUE(second["filePath"].get<std::string>().ends_with("templates/desk-kit.brindlemor"));
  Json listed = ok("list_system_templates", Json::object());
  int saved = 0;
  // Counts the matching rows instead of the whole list, so the number of built-ins does not matter
  // here.
  for (const auto& entry : listed) saved += entry["id"] == "desk-kit" ? 1 : 0;
  EXPECT_EQ(saved, 1);

  bm::testing::TemplateServiceStandIn service;
  // The upload and the later preview by link both go to the local service, because its address
  // replaces the base URL for the rest of this test.
  bm::testing::ScopedEnv base{"BRINDLEMOR_TEMPLATE_BASE_URL", service.base().c_str()};
  Json shared = ok("upload_project_template_web", where({{"options", options}}));
  EXPECT_EQ(shared["summary"]["name"], "Desk Kit");
  const std::string url = shared["share"]["url"];
  EXPECT_EQ(shared["share"]["expiresAtIso"], "2027-03-28T10:00:00Z");
  // The link brings the same template back into a preview.
  Json preview = ok("preview_system_template", where({{"sourceKind", "url"}, {"source", url}}));
  EXPECT_EQ(preview["meta"]["name"], "Desk Kit");
  EXPECT_EQ(preview["counts"]["bots"], 1);
  // Sets the raw reply for the next request only. The refusal is put together from the status
  // number and the body's error field: 413 and "too big" give "HTTP 413: too big", and the status
  // line's own words are dropped.
  service.answer_next_with("HTTP/1.1 413 Too Large\r\n\r\n{\"error\":\"too big\"}");
  EXPECT_EQ(refused("upload_project_template_web", where({{"options", options}})), "HTTP 413: too big");

  EXPECT_EQ(refused("export_project_template_code", {{"project", "nothere"}, {"options", options}}),
            "Project not found.");
  EXPECT_EQ(hub_changes().size(), announced) << "exports change no hub";
}

TEST_F(TemplateCommandsTest, TheTemplateFileGoesWhereTheSaveWindowSays) {
  // Runs before the Xvfb display exists, so a save window opened too early would have nobody to
  // answer it.
  EXPECT_EQ(refused("export_project_template_file", {{"project", "nothere"}, {"options", nullptr}}),
            "Project not found.")
      << "refused before any window opens";
  bm::testing::XvfbDisplay screen;
  if (screen.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  bm::testing::ScopedEnv display{"DISPLAY", screen.display().c_str()};
  bm::testing::TempDir place;
  const std::string title = "Save Brindlemor system template";
  struct Case {
    std::string typed;
    std::string written;
  };
  // The ending is added unless the typed name already has an accepted one. "plain" gains
  // .brindlemor and "kept.json" stays as it is, but "LOUD.BRINDLEMOR" gains a second ending
  // because the comparison respects case.
  const Case cases[] = {
      {(place.path() / "plain").string(), (place.path() / "plain.brindlemor").string()},
      {(place.path() / "kept.json").string(), (place.path() / "kept.json").string()},
      {(place.path() / "LOUD.BRINDLEMOR").string(), (place.path() / "LOUD.BRINDLEMOR.brindlemor").string()},
  };
  for (const auto& c : cases) {
    auto typed = bm::testing::answer_save_window(screen.display(), title, c.typed);
    Json saved = ok("export_project_template_file", where({{"options", {{"name", "Filed"}}}}));
    ASSERT_TRUE(typed.get()) << c.typed;
    EXPECT_EQ(saved["path"], c.written);
    EXPECT_EQ(saved["summary"]["id"], "filed");
    // Loads from the expected path, not the answered one, so a file written elsewhere fails even
    // if the answer looks right.
    auto loaded = templates::load_template_file(c.written);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->meta.name, "Filed");
  }
  auto closed = bm::testing::answer_save_window(screen.display(), title, std::nullopt);
  // Closing the window is not an error: the command answers null, the same as the choosers do.
  EXPECT_EQ(ok("export_project_template_file", where()), Json(nullptr));
  ASSERT_TRUE(closed.get());
}

TEST_F(TemplateCommandsTest, ASharedFileIsPickedInTheChooserAndImported) {
  EXPECT_EQ(refused("import_project_shared", {{"project", "no-such-project"}}), "There is no such project.");

  bm::testing::XvfbDisplay screen;
  if (screen.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  bm::testing::ScopedEnv display{"DISPLAY", screen.display().c_str()};
  bm::testing::TempDir place;
  const fs::path file = place / "review.json";
  // The workflow's one step calls the bot critic, and the same file carries that bot, so a single
  // import has to add both for the step to have someone to run it.
  bm::testing::write_file(file, R"({"workflow":{"name":"Review","steps":[{"kind":"bot","bot":"critic","prompt":"look"}]},
                       "bots":[{"name":"critic","role":"Reads every change."}]})");
  const std::string title = "Pick a workflow or bot file sent from another Brindlemor";
  auto typed = bm::testing::answer_chooser(screen.display(), title, file.string());
  Json imported = ok("import_project_shared", where());
  ASSERT_TRUE(typed.get());
  EXPECT_EQ(imported["workflowName"], "Review");
  EXPECT_EQ(imported["workflowAdded"], true);
  EXPECT_EQ(imported["botsAdded"], Json::parse(R"(["critic"])"));
  // The id in the answer has to lead to a stored workflow file; reading that file shows that the
  // import wrote it and kept the step's bot.
  auto flow = workflow::read_workflow_file(*workflow::workflows_dir_in(system::data_dir(), key),
                                           imported["workflowId"].get<std::int64_t>());
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->steps[0].bot, "critic");

  // A file that is no share file is refused in its sentence; cancelling answers null.
  const fs::path other = place / "notes.txt";
  bm::testing::write_file(other, "just notes");
  auto wrong = bm::testing::answer_chooser(screen.display(), title, other.string());
  EXPECT_EQ(refused("import_project_shared", where()), "This is not a Brindlemor workflow or bot file.");
  ASSERT_TRUE(wrong.get());
  auto closed = bm::testing::answer_chooser(screen.display(), title, std::nullopt);
  EXPECT_EQ(ok("import_project_shared", where()), Json(nullptr));
  ASSERT_TRUE(closed.get());
}

}  // namespace
}  // namespace bm::app::commands
