#include "template/template_export.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/hq/hq_change.h"
#include "crm/crm_file.h"
#include "crm/crm_update.h"
#include "git/git_fixture.h"
#include "hub/doc_store.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "support/temp_dir.h"
#include "template/template_apply.h"
#include "template/template_builtin.h"
#include "template/template_library.h"
#include "template/template_share_code.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"

namespace bm::templates {
namespace {
namespace fs = std::filesystem;
using git::testing::log_text;
using git::testing::read_file;
using git::testing::write_file;

std::vector<std::string> names_of(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.name);
  return out;
}

// Two repositories added as the projects "proj" and "other" of one data folder.
class TemplateExport : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = data.path() / "hub" / "proj";
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
    ASSERT_TRUE(hub::create_hub_folder(data.path() / "hub" / "other", other.path()));
  }
  bot::BotsLocation bots(std::string_view key = "proj") const {
    return *bot::project_bots_location(data.path(), key);
  }
  fs::path workflows_dir() const { return *workflow::workflows_dir_in(data.path(), "proj"); }
  ExportedTemplate exported(ExportOptions options = {}) {
    auto out = export_project_template(data.path(), "proj", options);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : ExportedTemplate{};
  }

  testing::TempDir data;
  git::testing::Repo repo{"proj"};
  git::testing::Repo other{"other"};
  fs::path hub;
};

TEST_F(TemplateExport, AProjectRoundTripsThroughAFileIntoAnotherProject) {
  ASSERT_TRUE(apply_template(data.path(), "proj", system_templates(false)[1], {}));
  const std::string root = repo.path().string();
  repo.write("CLAUDE.md", "Build in " + root + "/src\nAuthorization: Bearer abcdefghijklmnop1234\n");
  repo.write("docs/prd/Plan.MD", "Ship it from " + root);
  repo.write("docs/prd/notes.txt", "not a PRD");
  fs::create_symlink(repo.path() / "CLAUDE.md", repo.path() / "docs/prd/extra.md");
  ASSERT_TRUE(hub::write_doc(hub, "Keys", "use {{VAULT:OPENAI_KEY}} and {{VAULT: x }} and {{VAULT:123}}", "me"));
  ASSERT_TRUE(hub::write_doc(hub, "Architecture map", "never leaves", "me"));

  ExportOptions options;
  options.name = "  ";
  options.tags = {"a", " ", " b "};
  ExportedTemplate out = exported(options);
  const SystemTemplate& t = out.tmpl;
  EXPECT_EQ(t.meta.name, "proj System") << "no name falls back to the project's";
  EXPECT_EQ(t.meta.id, "proj-system");
  EXPECT_EQ(t.meta.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names_of(t.bots), (std::vector<std::string>{"planner", "qa-guard"}));
  EXPECT_EQ(names_of(t.workflows), (std::vector<std::string>{"Weekly Release Briefing", "Backlog Triage"}));
  EXPECT_EQ(names_of(t.channels), (std::vector<std::string>{"engineering", "general", "product", "releases"}));
  EXPECT_EQ(names_of(t.docs), (std::vector<std::string>{"Keys", "Team Working Agreement", "Weekly Release Notes"}));
  EXPECT_EQ(t.docs[2].parent, "Team Working Agreement");
  ASSERT_TRUE(t.instructions);
  EXPECT_EQ(t.instructions->claude_md,
            "Build in {{PROJECT_ROOT}}/src\nAuthorization: Bearer {{VAULT:REDACTED_SECRET}}\n");
  ASSERT_EQ(t.instructions->prds.size(), 1u) << "the text file and the link are passed over";
  EXPECT_EQ(t.instructions->prds[0].slug, "Plan");
  EXPECT_EQ(t.instructions->prds[0].content, "Ship it from {{PROJECT_ROOT}}");
  ASSERT_EQ(t.vault_keys.size(), 1u);
  EXPECT_EQ(t.vault_keys[0].key, "OPENAI_KEY");
  ASSERT_TRUE(t.hq);
  EXPECT_EQ(t.hq->name, "Product HQ");
  ASSERT_TRUE(t.folders);
  EXPECT_EQ(t.folders->groups.size(), 1u);
  EXPECT_FALSE(t.folders->entries.empty());
  ASSERT_TRUE(t.settings);
  EXPECT_EQ(t.settings->finish, "pr");
  EXPECT_EQ(t.settings->boost_target, 3u);
  EXPECT_FALSE(t.crm) << "the CRM stays home unless asked for";
  EXPECT_EQ(out.redacted_secrets, 1u);
  EXPECT_EQ(out.normalized_paths, 2u);
  EXPECT_NE(log_text().find("exported system template 'proj System' from proj: 2 workflow(s), 2 bot(s), 4 channel(s), "
                            "3 doc(s), 1 issue(s), 1 secret(s) redacted, 2 path(s) normalized"),
            std::string::npos);
  auto compact = template_compact_json(t);
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->find(root), std::string::npos) << "no folder of this machine leaves";
  EXPECT_EQ(compact->find("abcdefghijklmnop1234"), std::string::npos);

  // File and share code both give back the same template.
  const fs::path file = data.path() / "out" / "proj.brindlemor";
  ASSERT_TRUE(write_template_file(file, t));
  auto loaded = load_template_file(file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, t);
  auto code = make_share_code(t);
  ASSERT_TRUE(code) << code.error();
  auto decoded = parse_share_code(*code);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, t);

  // Another machine: its own data folder, the other repository as its project.
  testing::TempDir elsewhere;
  ASSERT_TRUE(hub::create_hub_folder(elsewhere.path() / "hub" / "other", other.path()));
  auto report = apply_template(elsewhere.path(), "other", *loaded, {});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->bots_added, (std::vector<std::string>{"planner", "qa-guard"}));
  EXPECT_EQ(report->prds_written, (std::vector<std::string>{"plan"}));
  EXPECT_EQ(read_file(other.path() / "CLAUDE.md"),
            "Build in " + other.path().string() + "/src\nAuthorization: Bearer {{VAULT:REDACTED_SECRET}}\n");
  EXPECT_EQ(read_file(other.path() / "docs/prd/plan.md"), "Ship it from " + other.path().string());

  // What the other project now holds exports as the same working system.
  auto again = export_project_template(elsewhere.path(), "other", options);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->tmpl.workflows, t.workflows);
  EXPECT_EQ(again->tmpl.bots, t.bots);
  EXPECT_EQ(again->tmpl.channels, t.channels);
  EXPECT_EQ(again->tmpl.docs, t.docs);
  ASSERT_TRUE(again->tmpl.instructions);
  EXPECT_EQ(again->tmpl.instructions->claude_md, t.instructions->claude_md);
  EXPECT_EQ(again->tmpl.settings, t.settings);
  EXPECT_EQ(again->tmpl.folders, t.folders);
  EXPECT_EQ(again->tmpl.vault_keys, t.vault_keys);
}

TEST_F(TemplateExport, WorkflowExtrasNotifyAndPauseAreReadByTheirRules) {
  fs::create_directories(workflows_dir());
  struct Case {
    std::string extra;
    std::string want_extra;
    std::optional<std::string> notify;
    bool paused;
  };
  const Case cases[] = {
      {R"({"Trigger":1,"notify":"@@ops","color":"red"})", R"({"color":"red"})", "ops", false},
      {R"({"notify":"@","trigger_paused":true})", "{}", std::nullopt, true},
      {R"({"trigger_paused":"true"})", "{}", std::nullopt, false},
      {R"({"triggerPaused":"yes","trigger_paused":true})", "{}", std::nullopt, false},
      {R"({"note":"at )" + std::string("{{X}}") + R"("})", R"({"note":"at {{X}}"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(workflows_dir());
    fs::create_directories(workflows_dir());
    workflow::Workflow draft;
    draft.name = "W";
    workflow::Step step;
    step.kind = "shell";
    step.command = "ls " + repo.path().string();
    draft.steps = {step};
    draft.routine.kind = "none";
    const Json extras = Json::parse(c.extra);
    for (auto& [key, value] : extras.items()) draft.extra.set(key, value);
    ASSERT_TRUE(workflow::write_new_workflow(workflows_dir(), draft));
    ExportedTemplate out = exported();
    ASSERT_EQ(out.tmpl.workflows.size(), 1u) << c.extra;
    const TemplateWorkflow& wf = out.tmpl.workflows[0];
    EXPECT_EQ(wf.extra, Json::parse(c.want_extra)) << c.extra;
    EXPECT_EQ(wf.notify, c.notify) << c.extra;
    EXPECT_EQ(wf.trigger_paused, c.paused) << c.extra;
    EXPECT_EQ(wf.steps[0].command, "ls {{PROJECT_ROOT}}") << c.extra;
    EXPECT_EQ(count_shell_commands(out.tmpl), 1u);
  }
}

TEST_F(TemplateExport, OnlyTheProjectsOwnBotsLeaveAndWatchesNameTheirWorkflow) {
  fs::create_directories(workflows_dir());
  workflow::Step step;
  step.kind = "shell";
  step.command = "true";
  auto nightly = workflow::write_new_workflow(workflows_dir(), "Nightly", {step}, no_routine(), std::nullopt);
  ASSERT_TRUE(nightly);
  auto write = [&](std::string name, std::string json) {
    ASSERT_TRUE(bot::write_bot(bots(), name, "role", "claude", false));
    const fs::path file = bots().project_bots / (name + ".json");
    Json record = Json::parse(read_file(file));
    const Json changes = Json::parse(json);
    for (auto& [k, v] : changes.items()) record[k] = v;
    write_file(file, record.dump());
  };
  write("kingbot", R"({"king":true})");
  write("hqboss", R"({"hq":"1"})");
  write("notking", R"({"king":false})");
  write("hqnum", R"({"hq":1})");
  write("watcher", R"({"watch":{"sources":["docs"],"action":"workflow","workflow":)" + std::to_string(nightly->id) +
                       "}}");
  ASSERT_TRUE(bot::write_bot(bots(), "shared-all", "r", "claude", true));
  ASSERT_TRUE(bot::write_bot(bots(), "shared-not", "r", "claude", true));
  const fs::path shared_not = bots().shared_bots / "shared-not.json";
  Json record = Json::parse(read_file(shared_not));
  record["except"] = Json::array({"proj"});
  write_file(shared_not, record.dump());

  ExportOptions off;
  off.sections.workflows = false;
  ExportedTemplate mine = exported(off);
  EXPECT_EQ(names_of(mine.tmpl.bots), (std::vector<std::string>{"hqnum", "notking", "watcher"}));
  EXPECT_TRUE(mine.tmpl.workflows.empty());
  EXPECT_EQ(mine.tmpl.bots[2].watch_workflow_name, "Nightly") << "named even with workflows switched off";

  ExportOptions with_shared;
  with_shared.include_shared_bots = true;
  auto names = names_of(exported(with_shared).tmpl.bots);
  EXPECT_NE(std::find(names.begin(), names.end(), "shared-all"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "shared-not"), names.end()) << "its except list names the project";
}

TEST_F(TemplateExport, IssuesChannelsAndTheCrmFollowTheirFilters) {
  for (auto [title, status] : {std::pair{"open", "todo"}, {"waits", "waiting"}, {"busy", "doing"},
                               {"closed", "done"}, {"capital", "Todo"}}) {
    auto issue = hub::create_issue(hub, title, "b", "me");
    ASSERT_TRUE(issue);
    issue->status = status;
    ASSERT_TRUE(hub::write_issue(hub, *issue));
  }
  for (auto name : {"b", "A", "a", "@direct"}) write_file(hub / "channels" / (std::string(name) + ".jsonl"), "");
  ExportedTemplate plain = exported();
  EXPECT_EQ(plain.tmpl.issues.size(), 2u);
  EXPECT_EQ(plain.tmpl.issues[0].title, "open");
  EXPECT_EQ(plain.tmpl.issues[1].status, "waiting");
  EXPECT_EQ(names_of(plain.tmpl.channels), (std::vector<std::string>{"A", "a", "b", "general"}));

  ExportOptions crm;
  crm.sections.crm = true;
  EXPECT_FALSE(exported(crm).tmpl.crm) << "no topics, no section";
  ASSERT_TRUE(crm::update_crm(data.path(), false, [](crm::CrmStore& store) -> std::expected<void, std::string> {
    for (auto topic : {"sales", " ", "ops", "sales"}) {
      crm::Deal deal;
      deal.id = std::string("d-") + topic;
      deal.title = "t";
      deal.stage = "lead";
      deal.topic = topic;
      store.deals.push_back(deal);
    }
    return {};
  }));
  auto with_crm = exported(crm);
  ASSERT_TRUE(with_crm.tmpl.crm);
  EXPECT_EQ(with_crm.tmpl.crm->topics, (std::vector<std::string>{"ops", "sales"}));
  EXPECT_TRUE(with_crm.tmpl.crm->starter_deals.empty());
}

TEST_F(TemplateExport, InspectionCountsWhatAnExportWouldHold) {
  repo.write("AGENTS.md", "a");
  repo.write("docs/prd/one.md", "p");
  ASSERT_TRUE(hub::write_doc(hub, "Guide", "g", "me"));
  ASSERT_TRUE(hub::create_issue(hub, "i", "b", "me"));
  ASSERT_TRUE(bot::create_hq(data.path(), "Ops HQ", "run", {"proj", "other"}));
  auto seen = inspect_project_for_export(data.path(), "proj");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ((*seen)["projectKey"], "proj");
  EXPECT_EQ((*seen)["projectName"], "proj");
  EXPECT_EQ((*seen)["hasFolder"], true);
  const Json& counts = (*seen)["counts"];
  EXPECT_EQ(counts["instructions"], 1);
  EXPECT_EQ(counts["prds"], 1);
  EXPECT_EQ(counts["docs"], 1);
  EXPECT_EQ(counts["issues"], 1);
  EXPECT_EQ(counts["hq"], true);
  EXPECT_EQ((*seen)["hqName"], "Ops HQ");
  EXPECT_EQ((*seen)["hqProjects"], Json::parse(R"(["proj","other"])"));

  // A hub without a folder record still counts its hub items, never its files.
  const fs::path bare = data.path() / "hub" / "bare";
  fs::create_directories(bare);
  ASSERT_TRUE(hub::create_issue(bare, "x", "y", "me"));
  auto lone = inspect_project_for_export(data.path(), "bare");
  ASSERT_TRUE(lone) << lone.error();
  EXPECT_EQ((*lone)["hasFolder"], false);
  EXPECT_EQ((*lone)["counts"]["instructions"], 0);
  EXPECT_EQ((*lone)["counts"]["issues"], 1);
  EXPECT_EQ((*lone)["hqName"], nullptr);
  EXPECT_FALSE(lone->contains("hqProjects"));

  for (auto key : {"missing", "../etc"}) {
    EXPECT_FALSE(inspect_project_for_export(data.path(), key)) << key;
    EXPECT_FALSE(export_project_template(data.path(), key, {})) << key;
  }
  EXPECT_EQ(inspect_project_for_export(data.path(), "missing").error(), "Project not found.");
}

TEST_F(TemplateExport, DisplayAndMemberNamesFallBackInOrder) {
  write_file(hub / "name", "   ");
  EXPECT_EQ(project_display_name(hub, "proj"), "proj") << "the folder's last name, which is proj";
  write_file(hub / "name", " Atlas ");
  EXPECT_EQ(project_display_name(hub, "proj"), "Atlas");
  EXPECT_EQ(exported().tmpl.meta.id, "atlas-system");

  for (auto key : {"myapp-1f2e3d4c", "myapp-aaaaaaaa"}) fs::create_directories(data.path() / "hub" / key);
  // A key whose hub is gone is left out, and two keys giving one name give it once.
  auto names = hq_project_names(data.path(), {"myapp-1f2e3d4c", "gone-abcdef12", "myapp-aaaaaaaa", "proj"});
  EXPECT_EQ(names, (std::vector<std::string>{"myapp", "Atlas"}));
}

TEST_F(TemplateExport, OptionsReadFromTheWindowKeepDefaultsForMissingKeys) {
  Json given = Json::parse(R"({"name":"N","tags":["x",3],"sections":{"docs":false,"crm":true,"hq":"no"},
                              "includeSharedBots":true,"unknown":1})");
  ExportOptions read = export_options_from_json(&given);
  EXPECT_EQ(read.name, "N");
  EXPECT_EQ(read.tags, (std::vector<std::string>{"x"}));
  EXPECT_FALSE(read.sections.docs);
  EXPECT_TRUE(read.sections.crm);
  EXPECT_TRUE(read.sections.hq);
  EXPECT_TRUE(read.include_shared_bots);
  EXPECT_FALSE(export_options_from_json(nullptr).sections.crm);

  Json summary = export_summary_json(exported());
  std::vector<std::string> keys;
  for (auto& [key, value] : summary.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "counts", "redactedSecrets", "normalizedPaths",
                                            "shellCommandCount"}));
}

}  // namespace
}  // namespace bm::templates
