#include "template/template_apply.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/hq/hq_records.h"
#include "crm/crm_file.h"
#include "crm/crm_records.h"
#include "git/git_fixture.h"
#include "hub/channel_messages.h"
#include "hub/doc_outline.h"
#include "hub/doc_store.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "project/channel_rows.h"
#include "project/project_boost.h"
#include "project/project_tuning.h"
#include "project/sidebar_layout.h"
#include "support/temp_dir.h"
#include "template/template_builtin.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"

namespace bm::templates {
namespace {
namespace fs = std::filesystem;
using git::testing::log_text;
using git::testing::read_file;
using git::testing::write_file;

TemplateBot template_bot(std::string name, bool everywhere = false) {
  TemplateBot out;
  out.name = std::move(name);
  out.role = "r";
  out.everywhere = everywhere;
  return out;
}
TemplateDeal deal(std::string title) {
  TemplateDeal out;
  out.title = std::move(title);
  return out;
}

// A repository added as the project "proj" of a fresh data folder.
class TemplateApply : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = data.path() / "hub" / "proj";
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
  }
  bot::BotsLocation bots() const { return *bot::project_bots_location(data.path(), "proj"); }
  std::vector<hub::ChannelMessage> messages_of(std::string_view channel) const {
    return hub::load_channel_messages(hub, channel, hub::ChannelRead::newest, 0, 100);
  }
  std::vector<workflow::Workflow> workflows() const {
    return workflow::list_workflows(*workflow::workflows_dir_in(data.path(), "proj"));
  }
  std::expected<ApplySummary, std::string> apply(const SystemTemplate& t, ApplyOptions options = {}) {
    return apply_template(data.path(), "proj", t, options);
  }

  testing::TempDir data;
  git::testing::Repo repo{"proj"};
  fs::path hub;
};

TEST_F(TemplateApply, ABuiltInTemplateLandsWholeAndASecondApplyAddsNothing) {
  const SystemTemplate team = system_templates(false)[1];
  auto first = apply(team);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->bots_added, (std::vector<std::string>{"planner", "qa-guard"}));
  EXPECT_EQ(first->workflows_added, (std::vector<std::string>{"Weekly Release Briefing", "Backlog Triage"}));
  EXPECT_EQ(first->channels_added, (std::vector<std::string>{"product", "engineering", "releases"}));
  EXPECT_EQ(first->docs_added, (std::vector<std::string>{"Team Working Agreement", "Weekly Release Notes"}));
  EXPECT_EQ(first->issues_added, (std::vector<std::string>{"Draft core user-journey PRD"}));
  EXPECT_TRUE(first->settings_applied);
  EXPECT_EQ(first->folders_added, (std::vector<std::string>{"Product Ops"}));
  EXPECT_EQ(first->hq_applied, "Product HQ");
  ASSERT_TRUE(first->first_workflow_id);

  // The stores hold what the report names.
  auto planner = bot::find_bot(bots(), "planner");
  ASSERT_TRUE(planner);
  EXPECT_EQ(planner->engine, "claude");
  ASSERT_TRUE(planner->watch);
  EXPECT_EQ(planner->watch->value("channels", Json()), Json::parse(R"(["product"])")) << planner->watch->dump();
  EXPECT_EQ(planner->autonomous, false) << "a watching bot without triggers acts only when named";
  auto listed = workflows();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].routine.kind, "none") << "schedules stay off unless enabled";
  EXPECT_EQ(listed[0].folder, "Release");
  auto messages = messages_of("product");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].author, "Brindlemor");
  auto channels = project::list_channels(hub);
  EXPECT_NE(std::find(channels.begin(), channels.end(), "releases"), channels.end());
  auto outline = hub::list_docs(hub);
  bool nested = false;
  for (const auto& item : outline)
    if (item.name == "Weekly Release Notes") nested = item.depth == 1;
  EXPECT_TRUE(nested);
  auto issues = hub::read_issue_records(hub);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].labels, (std::vector<std::string>{"prd"}));
  EXPECT_EQ(project::read_finish_mode(hub), "pr");
  EXPECT_EQ(project::read_memory_boost(hub, 0).target, 3u);
  auto hq = bot::hq_of_project(data.path(), "proj");
  ASSERT_TRUE(hq);
  EXPECT_EQ(hq->name, "Product HQ");
  std::string sidebar = project::read_sidebar(data.path()).dump();
  EXPECT_NE(sidebar.find("Product Ops"), std::string::npos) << sidebar;
  EXPECT_NE(log_text().find("applied system template 'Product Team System' into proj: 2 workflow(s), 2 bot(s), "
                            "3 channel(s), 2 doc(s), 0 instruction(s), 0 prd(s), 1 issue(s), 1 folder(s)"),
            std::string::npos);

  auto second = apply(team);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->bots_added.empty());
  EXPECT_EQ(second->bots_skipped, (std::vector<std::string>{"planner", "qa-guard"}));
  EXPECT_EQ(second->workflows_skipped, (std::vector<std::string>{"Weekly Release Briefing", "Backlog Triage"}));
  EXPECT_EQ(second->first_workflow_id, first->first_workflow_id);
  EXPECT_EQ(second->docs_skipped, first->docs_added);
  EXPECT_TRUE(second->channels_added.empty());
  EXPECT_TRUE(second->issues_added.empty());
  EXPECT_TRUE(second->folders_added.empty());
  EXPECT_EQ(second->hq_applied, "Product HQ");
  EXPECT_TRUE(second->bots_renamed.empty());
  EXPECT_EQ(workflows().size(), 2u);
  EXPECT_EQ(hub::read_issue_records(hub).size(), 1u);
  EXPECT_EQ(messages_of("product").size(), 1u);

  Json report = apply_summary_json(*second);
  std::vector<std::string> keys;
  for (auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "templateName");
  EXPECT_EQ(report["hqSkipped"], nullptr);
  EXPECT_FALSE(report.contains("botsRenamed"));
  EXPECT_FALSE(report.contains("triggersPaused"));
}

TEST_F(TemplateApply, ATakenBotNameIsRenamedAndEveryMentionFollows) {
  ASSERT_TRUE(bot::write_bot(bots(), "scout", "someone else", "claude", false));
  // A workflow of the same name but other steps: the template's becomes "Nightly 2".
  auto dir = *workflow::workflows_dir_in(data.path(), "proj");
  fs::create_directories(dir);
  workflow::Step shell;
  shell.kind = "shell";
  shell.command = "true";
  ASSERT_TRUE(workflow::write_new_workflow(dir, "Nightly", {shell}, no_routine(), std::nullopt));

  auto t = parse_template_payload(R"({"format":2,"kind":"system-template","meta":{"id":"r","name":"R"},
    "workflows":[{"name":" Nightly ","steps":[{"kind":"agent","engine":"claude","prompt":"ask @scout in {{PROJECT_ROOT}}"},
                                               {"kind":"bot","bot":"Scout"}],
                  "routine":{"kind":"daily","hour":3,"minute":0},"notify":"scout",
                  "trigger":{"sources":["issues"],"probe":"{{PROJECT_ROOT}}/p.sh"}}],
    "bots":[{"name":"@Scout ","role":"helps @scout's friends","watchWorkflowName":"Nightly",
             "watch":{"sources":["docs"],"action":"workflow"},"extra":{"Trigger":1,"color":"{{PROJECT_ROOT}}"}},
            {"name":"bad name!","role":"x"}],
    "channels":[{"name":"##general"},{"name":"@ops"},{"name":"#news","starterMessage":"hi @scout {{PROJECT_ROOT}}"}],
    "docs":[{"name":"Guide","content":"see @scout at {{PROJECT_ROOT}}"},{"name":"Architecture map","content":"x"}],
    "issues":[{"title":"Call @scout","body":"b","status":"waiting","labels":["a","b"]}]})");
  ASSERT_TRUE(t) << t.error();
  auto report = apply(*t);
  ASSERT_TRUE(report) << report.error();
  const std::string root = repo.path().string();
  EXPECT_EQ(report->bots_added, (std::vector<std::string>{"Scout-2"}));
  ASSERT_EQ(report->bots_renamed.size(), 1u);
  EXPECT_EQ(report->bots_renamed[0].from, "Scout");
  EXPECT_EQ(report->bots_renamed[0].to, "Scout-2");
  EXPECT_EQ(report->workflows_added, (std::vector<std::string>{"Nightly 2"}));
  EXPECT_EQ(report->triggers_paused, (std::vector<std::string>{"Nightly 2"}));
  EXPECT_EQ(report->channels_added, (std::vector<std::string>{"news"})) << "general exists, @ops is passed over";
  EXPECT_EQ(report->docs_added, (std::vector<std::string>{"Guide"}));

  auto scout = bot::find_bot(bots(), "Scout-2");
  ASSERT_TRUE(scout);
  EXPECT_EQ(scout->role, "helps @Scout-2's friends");
  EXPECT_FALSE(scout->extra.contains("Trigger"));
  ASSERT_TRUE(scout->extra.contains("color"));
  EXPECT_EQ(*scout->extra.find("color"), root);
  auto listed = workflows();
  ASSERT_EQ(listed.size(), 2u);
  const workflow::Workflow& nightly2 = listed[1];
  EXPECT_EQ(nightly2.name, "Nightly 2");
  EXPECT_EQ(nightly2.routine.kind, "none");
  EXPECT_EQ(nightly2.steps[0].prompt, "ask @Scout-2 in " + root);
  EXPECT_EQ(nightly2.steps[1].bot, "Scout-2");
  EXPECT_EQ(*nightly2.extra.find("notify"), "Scout-2");
  ASSERT_TRUE(nightly2.extra.contains("trigger"));
  const Json& trigger = *nightly2.extra.find("trigger");
  EXPECT_EQ(trigger.value("probe", ""), root + "/p.sh") << trigger.dump();
  EXPECT_EQ(trigger.value("probe_by", ""), "template") << trigger.dump();
  ASSERT_TRUE(scout->watch);
  EXPECT_EQ(scout->watch->value("workflow", Json()), nightly2.id)
      << "the deferred watch follows the renamed workflow: " << scout->watch->dump();

  auto messages = messages_of("news");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "hi @Scout-2 {{PROJECT_ROOT}}") << "starter messages keep their placeholders";
  EXPECT_EQ(*hub::read_doc(hub, "Guide"), "see @Scout-2 at " + root);
  EXPECT_FALSE(hub::read_doc(hub, "Architecture map"));
  auto issues = hub::read_issue_records(hub);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].title, "Call @Scout-2");
  EXPECT_EQ(issues[0].status, "waiting");
  EXPECT_EQ(issues[0].labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(log_text().find("bot @Scout imported as @Scout-2 into proj"), std::string::npos);
}

TEST_F(TemplateApply, RefusalsStopBeforeTheirWrite) {
  const SystemTemplate solo = system_templates(false)[0];
  auto slash = apply_template(data.path(), "a/b", solo, {});
  ASSERT_FALSE(slash);
  auto missing = apply_template(data.path(), "nothere", solo, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Project not found.");

  auto king = parse_template_payload(
      R"({"format":2,"kind":"system-template","meta":{"id":"k","name":"K"},"bots":[{"name":"KING","role":"r"}]})");
  ASSERT_TRUE(king);
  EXPECT_EQ(apply(*king).error(), "Templates cannot overwrite or create the @king commander bot.");
  auto kingfisher = *king;
  kingfisher.bots[0].name = "kingfisher";
  EXPECT_TRUE(apply(kingfisher));

  ASSERT_TRUE(bot::write_bot(bots(), "boss", "r", "claude", false));
  ASSERT_TRUE(bot::set_bot_extra(bots(), "boss", "hq", Json("1")));
  auto boss = *king;
  boss.bots[0].name = "boss";
  EXPECT_EQ(apply(boss, {.overwrite_existing = true}).error(),
            "Templates cannot overwrite protected commander bot @boss.");

  auto shared = *king;
  shared.bots = {template_bot("first"), template_bot("everyone", true)};
  ApplyOptions agent;
  agent.by_agent = true;
  EXPECT_EQ(apply(shared, agent).error(),
            "Agent template_apply cannot create or modify shared (everywhere) bot @everyone.");
  EXPECT_TRUE(bot::find_bot(bots(), "first")) << "bots before the refused one stay saved";
  EXPECT_FALSE(bot::find_bot(bots(), "everyone"));

  // All fifty candidates taken.
  ASSERT_TRUE(bot::write_bot(bots(), "dup", "other", "claude", false));
  for (int n = 2; n <= 50; ++n)
    ASSERT_TRUE(bot::write_bot(bots(), "dup-" + std::to_string(n), "other", "claude", false));
  auto dup = *king;
  dup.bots[0].name = "dup";
  EXPECT_EQ(apply(dup).error(), "Could not assign a unique name for the bot.");
}

TEST_F(TemplateApply, AnAgentCannotWriteInstructionFilesIntoAGuardedCheckout) {
  SystemTemplate t;
  t.meta = {"i", "I", "", "", {}, "", "", ""};
  t.instructions.emplace();
  t.instructions->claude_md = "rules";
  t.bots = {template_bot("early")};
  ApplyOptions agent;
  agent.by_agent = true;
  auto refused = apply(t, agent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "Agent template_apply cannot write CLAUDE.md, AGENTS.md, MEMORY.md, or docs/prd/* in a guarded main checkout.");
  EXPECT_FALSE(bot::find_bot(bots(), "early")) << "the guard runs before anything is written";
  agent.instructions = false;
  EXPECT_TRUE(apply(t, agent));
  EXPECT_FALSE(fs::exists(repo / "CLAUDE.md"));
}

TEST_F(TemplateApply, InstructionFilesAndPrdsKeepWhatExists) {
  write_file(repo / "CLAUDE.md", "mine");
  SystemTemplate t;
  t.meta = {"i", "I", "", "", {}, "", "", ""};
  t.instructions.emplace();
  t.instructions->claude_md = "theirs";
  t.instructions->agents_md = "agents at {{PROJECT_ROOT}}";
  t.instructions->prds = {{"Product Plan!", "plan"}, {"", "empty slug"}};
  auto report = apply(t);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->instructions_skipped, (std::vector<std::string>{"CLAUDE.md"}));
  EXPECT_EQ(report->instructions_written, (std::vector<std::string>{"AGENTS.md"}));
  EXPECT_EQ(report->prds_written, (std::vector<std::string>{"product-plan", "brindlemor-system"}));
  EXPECT_EQ(read_file(repo / "CLAUDE.md"), "mine");
  EXPECT_EQ(read_file(repo / "AGENTS.md"), "agents at " + repo.path().string());
  EXPECT_EQ(read_file(repo / "docs/prd/product-plan.md"), "plan");

  auto again = apply(t, {.overwrite_existing = true});
  ASSERT_TRUE(again);
  EXPECT_EQ(read_file(repo / "CLAUDE.md"), "theirs");

  fs::remove(repo / "CLAUDE.md");
  fs::create_symlink(data.path() / "elsewhere.md", repo / "CLAUDE.md");
  auto linked = apply(t);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Refused symbolic link inside project: " + (repo / "CLAUDE.md").string());
  EXPECT_FALSE(fs::exists(data.path() / "elsewhere.md"));
}

TEST_F(TemplateApply, SettingsTheProjectChangedAreKept) {
  ASSERT_TRUE(project::write_finish_mode(hub, "push"));
  SystemTemplate t;
  t.meta = {"s", "S", "", "", {}, "", "", ""};
  TemplateSettings settings;
  settings.finish = "pr";
  settings.pass_wait = "30m";
  settings.stack_depth = 3;
  settings.boost_target = 11;
  settings.defaults.agent = "codex";
  t.settings = settings;
  auto report = apply(t);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->settings_applied);
  EXPECT_EQ(report->settings_skipped, (std::vector<std::string>{"finish"}));
  EXPECT_EQ(project::read_finish_mode(hub), "push");
  EXPECT_EQ(project::read_pass_wait(hub), "30m");
  EXPECT_EQ(project::read_stack_depth(hub), 8u) << "3 is not a stack depth";
  EXPECT_FALSE(fs::exists(hub / "boost")) << "11 is out of range";
  EXPECT_EQ(agent::read_agent_defaults(hub).agent, "codex");
  EXPECT_NE(log_text().find("preserved existing project settings for proj: finish"), std::string::npos);

  auto over = apply(t, {.overwrite_existing = true});
  ASSERT_TRUE(over);
  EXPECT_EQ(project::read_finish_mode(hub), "pr");
}

TEST_F(TemplateApply, StarterDealsSkipTitlesTheCrmHas) {
  SystemTemplate t;
  t.meta = {"c", "C", "", "", {}, "", "", ""};
  t.crm = TemplateCrm{{"x"}, {deal(" pilot "), deal("Twice"), deal("Twice")}};
  auto first = apply(t);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->crm_deals_added, 3u) << "two deals of one title in one template are both added";
  t.crm->starter_deals = {deal("PILOT"), deal("new")};
  auto second = apply(t);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->crm_deals_added, 1u);
  auto store = crm::read_crm_store(crm::crm_file(data.path()), false);
  ASSERT_EQ(store.deals.size(), 4u);
  EXPECT_EQ(store.deals[0].author, "Brindlemor");
  EXPECT_EQ(store.deals[0].stage, "lead");
}

TEST(TemplateApplyOptions, WindowSwitches) {
  ApplyOptions none = apply_options_from_json(nullptr);
  EXPECT_TRUE(none.workflows && none.hq && none.crm) << "no options: every section";
  EXPECT_FALSE(none.overwrite_existing);
  Json given = Json::parse(R"({"sections":{"bots":false,"crm":true},"overwriteExisting":true,"enableTriggers":"yes"})");
  ApplyOptions read = apply_options_from_json(&given);
  EXPECT_FALSE(read.bots);
  EXPECT_TRUE(read.crm);
  EXPECT_TRUE(read.docs);
  EXPECT_TRUE(read.overwrite_existing);
  EXPECT_FALSE(read.enable_triggers);
  Json empty = Json::object();
  EXPECT_TRUE(apply_options_from_json(&empty).crm);
  Json sections = Json::parse(R"({"sections":{}})");
  EXPECT_FALSE(apply_options_from_json(&sections).crm) << "a sections object without crm leaves it off";
  EXPECT_TRUE(apply_options_from_json(&sections).docs);
}

}  // namespace
}  // namespace bm::templates
