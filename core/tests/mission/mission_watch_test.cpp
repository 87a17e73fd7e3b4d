// A mission that asked to keep watching its result lands through the merge engine, and
// its project's workflow store then holds the watch routine.
#include "bot/mission_watch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "../git/git_fixture.h"
#include "bot/bot_folders.h"
#include "bot/watch_record.h"
#include "bot/watch_spec.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/after_merge/mission_end.h"
#include "mission/merging/merge_mission.h"
#include "mission_test_support.h"
#include "support/app_log.h"
#include "support/env.h"
#include "workflow/workflow_store.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Mission 1 works on "mission-1" in a worktree of its own, finished and waiting to merge
// into "develop"; the desktop program's hook hands landed missions to the watch routines.
class MissionWatchTest : public testing::ProjectHubTest {
 protected:
  // Pins the language, because the name of the folder for new watch workflows depends on it.
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  fs::path worktree;

  // The hub comes first, since the worktree is made from its repository and lies in its data
  // folder. The commit puts "mission-1" one ahead of "develop", which gives the merge something to
  // land.
  void SetUp() override {
    testing::ProjectHubTest::SetUp();
    bot::install_mission_watch_hook();
    repo.git({"branch", "develop"});
    worktree = data.path() / "wt-1";
    repo.git({"worktree", "add", "-q", "-b", "mission-1", worktree.string(), "develop"});
    write_file(worktree / "feature.txt", "feature\n");
    git_ok(worktree, {"add", "-A"});
    git_ok(worktree, {"commit", "-q", "-m", "feat: add the feature"});
  }
  // The hook is set outside the fixture object, so it would stay in place for later tests in the
  // same process if it were not cleared.
  void TearDown() override { set_mission_watch_hook(nullptr); }

  // The hub folder's name is the project's key. It picks the project's workflow folder and also
  // appears in the log lines the tests look for.
  std::string key() const { return hub.hub_folder.filename().string(); }
  fs::path workflows() const { return *workflow::workflows_dir_in(data.path(), key()); }

  // The finished mission, asking for `request` as mission_finish stores it.
  hub::Mission finished_mission(const std::optional<Json>& request) {
    // Saved as running but finished, with one criterion whose check is the shell command `true`,
    // which succeeds.
    hub::Mission m = plain_mission(1, "running");
    m.title = "Add the feature";
    m.directory = worktree.string();
    m.branch = "mission-1";
    m.base_branch = "develop";
    m.finished = true;
    hub::Criterion c = criterion(1, "It builds");
    c.check = "true";
    m.criteria = {c};
    // The request is parsed and written back as a spec, so the merge meets the stored form and not
    // the raw request. A request the parser refuses fails the test here.
    if (request) {
      auto spec = bot::read_watch_spec(*request);
      EXPECT_TRUE(spec) << spec.error();
      m.extra.set("watch", bot::watch_spec_json(*spec));
    }
    auto saved = hub::save_mission(hub.hub_folder, std::move(m));
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(hub::Mission{});
  }
  // Landing takes the mission by its number, so a change counts only once it is on disk. Call this
  // after finished_mission and before land.
  template <typename F>
  void change_mission(F f) {
    hub::Mission m = *hub::read_mission_file(hub.hub_folder, 1);
    f(m);
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  void land() {
    MergeOutcome outcome = merge_one_mission(hub, 1, {});
    // The failure text is evaluated only when the assertion fails, so std::get does not throw
    // after a successful merge.
    ASSERT_TRUE(std::holds_alternative<Merged>(outcome)) << std::get<NotMerged>(outcome).text;
  }
  // Puts a workflow in the store before the mission lands, for the watch to meet by name or by
  // content.
  workflow::Workflow existing(const std::string& name, std::vector<workflow::Step> steps, workflow::Routine routine,
                              std::optional<std::string> folder) {
    auto made = workflow::write_new_workflow(workflows(), name, std::move(steps), std::move(routine), std::move(folder));
    EXPECT_TRUE(made) << made.error();
    return made.value_or(workflow::Workflow{});
  }
  // The bot is written first and the watch is then set on it by name.
  void bot_watching(const std::string& name, const Json& watch) {
    auto location = bot::hub_bots_location(hub.hub_folder);
    ASSERT_TRUE(bot::write_bot(location, name, "Runs a workflow", "claude", false));
    ASSERT_TRUE(bot::set_bot_watch(location, name, watch));
  }
};

// Field by field, so a failure names the field.
void expect_step(const workflow::Step& got, const workflow::Step& want) {
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.engine, want.engine);
  EXPECT_EQ(got.prompt, want.prompt);
  EXPECT_EQ(got.unless, want.unless);
  EXPECT_EQ(got, want) << "no other field is set";
}

// Fields not named here keep their defaults, so comparing with this routine also shows that no
// weekday or interval was set.
workflow::Routine daily(int hour, int minute) {
  workflow::Routine r;
  r.kind = "daily";
  r.hour = hour;
  r.minute = minute;
  return r;
}

workflow::Step shell_step(std::string command) {
  workflow::Step s;
  s.kind = "shell";
  s.command = std::move(command);
  return s;
}

TEST_F(MissionWatchTest, ALandedRoutineWatchBecomesAWorkflowWithOneAgentStep) {
  finished_mission(Json::parse(R"({"name":"Export docs freshness","prompt":"Check that the export docs match the code.",
                                   "unless":"test -z \"$(git status --short docs)\""})"));
  const auto card = hub::issue_ticket_key(hub.hub_folder, 1);  // the mission's board card
  ASSERT_TRUE(card);
  // Each value differs from what the workflow should show: the padding is trimmed, the display
  // title takes the place of "Add the feature", and the engine "tav" gives way to "claude".
  change_mission([](hub::Mission& m) {
    m.summary = "  Added CSV export. ";
    m.extra.set("displayTitle", "  CSV export  ");
    m.extra.set("engine", "tav");
  });
  bm::testing::LogSince log;
  land();

  auto all = workflow::list_workflows(workflows());
  ASSERT_EQ(all.size(), 1u) << log.text();
  const workflow::Workflow& made = all.front();
  EXPECT_EQ(made.name, "Export docs freshness");
  EXPECT_EQ(made.folder, "Watch");
  EXPECT_EQ(made.routine, daily(9, 0)) << "a request without a routine runs daily at 09:00";
  ASSERT_EQ(made.steps.size(), 1u);
  workflow::Step step;
  step.kind = "agent";
  step.engine = "claude";
  step.unless = "test -z \"$(git status --short docs)\"";
  // The prompt is the request's own text, a blank line, then the standing instructions with the
  // card, title and summary filled in. The request's `unless` goes to the step and not into the
  // text.
  step.prompt = fmt::format(
      "Check that the export docs match the code.\n\nThis routine keeps watching the result of {} 'CSV export'. "
      "What it changed: Added CSV export. Each run: observe what changed since the last run, update the result where "
      "it lives when something did, and end with one line on what you found. When nothing changed, change nothing.",
      *card);
  expect_step(made.steps.front(), step);
  ASSERT_NE(made.extra.find("fromMission"), nullptr);
  EXPECT_EQ(*made.extra.find("fromMission"), Json(1));
  // The request names no page, probe or other source, so the workflow runs by the clock and has no
  // trigger.
  EXPECT_FALSE(made.extra.contains("trigger"));
  EXPECT_TRUE(log.has(fmt::format("workflow: watch of mission 1 registered as workflow {} in {}, routine daily 09:00",
                                  made.id, key())))
      << log.text();
}

TEST_F(MissionWatchTest, ALandedWatchOfAProbeAndPagesBecomesAWorkflowTrigger) {
  // Overrides the fixture's English until the test ends. The folder name follows the language,
  // while the expected prompt and log text stay English.
  bm::testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  // Pages and a probe make this a trigger watch. It also carries an `unless`, to show that the
  // step does not take it over.
  finished_mission(Json::parse(R"({"name":"Status page watch","prompt":"Keep the status notes in step.",
                                   "routine":{"kind":"every","minutes":10},"urls":["https://example.com/status"],
                                   "keywords":["outage"],"probe":"./check-status.sh","unless":"true"})"));
  change_mission([](hub::Mission& m) { m.extra.set("engine", "codex"); });
  bm::testing::LogSince log;
  land();

  auto all = workflow::list_workflows(workflows());
  ASSERT_EQ(all.size(), 1u) << log.text();
  const workflow::Workflow& made = all.front();
  EXPECT_EQ(made.folder, "관찰");
  // The bot starts this workflow when it sees a change, so the ten-minute routine moves into the
  // trigger and the workflow keeps none.
  EXPECT_EQ(made.routine, workflow::Routine{.kind = "none"});
  ASSERT_EQ(made.steps.size(), 1u);
  workflow::Step step;
  step.kind = "agent";
  step.engine = "codex";
  step.prompt =
      "Keep the status notes in step.\n\nThis workflow keeps the result of " + *hub::issue_ticket_key(hub.hub_folder, 1) +
      " 'Add the feature' current. A bot "
      "watches for changes and runs it only when something changed: start from what it saw, update the result where "
      "it lives, and end with one line on what you updated.";
  expect_step(made.steps.front(), step);  // a trigger's step takes no check of its own
  const Json* trigger = made.extra.find("trigger");
  ASSERT_NE(trigger, nullptr);
  // The sources follow from the request: its pages give "web" and its probe gives "probe". The
  // interval is turned into seconds for both, 10 minutes x 60 = 600.
  EXPECT_EQ(*trigger, Json::parse(R"({"sources":["web","probe"],"keywords":["outage"],"probe":"./check-status.sh",
                                     "probe_every":600,"urls":["https://example.com/status"],"web_every":600,
                                     "probe_by":"agent","fromMission":1})"));
  ASSERT_NE(made.extra.find("watcher"), nullptr);
  // The bot's name comes from the watch's name in lower case with hyphens for spaces: "Status page
  // watch" becomes "status-page-watch".
  EXPECT_EQ(*made.extra.find("watcher"), Json("status-page-watch"));
  EXPECT_EQ(*made.extra.find("fromMission"), Json(1));
  EXPECT_TRUE(log.has(fmt::format("workflow: watch of mission 1 registered as workflow {} in {} (no routine), workflow "
                                  "trigger status-page-watch (",
                                  made.id, key())))
      << log.text();
}

// The trigger's timing follows the request's routine; the request's check is not used.
TEST_F(MissionWatchTest, ATriggerWatchTakesItsTimesFromTheRoutine) {
  struct Case {
    const char* request;
    const char* trigger;
  };
  // Without a routine no interval is written. A weekly routine has the probe run once a day, 86400
  // seconds. Every 2880 minutes would be 172800 seconds, but the web interval is held to 86400.
  // Every 2 minutes gives the probe its 120 seconds, while the web interval is raised to 300. The
  // probe interval appears only in the cases with a probe.
  const Case cases[] = {
      {R"({"name":"Pages","prompt":"Summarise the vendor pages.","urls":["https://example.com/a"]})",
       R"({"sources":["web"],"urls":["https://example.com/a"],"fromMission":4})"},
      {R"({"name":"Release notes","prompt":"Keep the release notes in step.","probe":"./notes-changed",
           "routine":{"kind":"weekly","weekdays":[2],"hour":8,"minute":0}})",
       R"({"sources":["probe"],"probe":"./notes-changed","probe_every":86400,"probe_by":"agent","fromMission":4})"},
      {R"({"name":"Runs","prompt":"Look at failed builds.","sources":["runs"],"routine":{"kind":"every","minutes":2880}})",
       R"({"sources":["runs"],"web_every":86400,"fromMission":4})"},
      {R"({"name":"Disk space","prompt":"Tell when the disk fills up.","probe":"./disk-full","sources":["probe"],"routine":{"kind":"every","minutes":2}})",
       R"({"sources":["probe"],"probe":"./disk-full","probe_every":120,"web_every":300,"probe_by":"agent","fromMission":4})"},
  };
  bm::testing::LogSince log;
  for (const Case& c : cases) {
    // This mission is passed straight to the registration and is not saved, so it has no board
    // card. The cases share the number 4 but differ in name, so each gets a workflow of its own.
    hub::Mission m = plain_mission(4, "merged");
    m.title = "Watched";
    m.extra.set("watch", bot::watch_spec_json(*bot::read_watch_spec(Json::parse(c.request))));
    auto made = bot::register_mission_watch(hub.hub_folder, m);
    ASSERT_TRUE(made) << c.request << log.text();
    ASSERT_NE(made->extra.find("trigger"), nullptr) << c.request;
    EXPECT_EQ(*made->extra.find("trigger"), Json::parse(c.trigger)) << c.request;
    // Reading the file back guards against a returned workflow that has fields the saved one
    // lacks.
    EXPECT_EQ(*workflow::read_workflow_file(workflows(), made->id), *made) << "what it returns is what it saved";
    ASSERT_EQ(made->steps.size(), 1u);
    EXPECT_NE(made->steps.front().prompt->find("\n\nThis workflow keeps the result of mission 4 'Watched' current."),
              std::string::npos)
        << "a mission without a board card is named by its number";
  }
}

TEST_F(MissionWatchTest, AWorkflowOfTheSameNameIsUpdatedInPlaceAndItsMissionBotsGo) {
  workflow::Routine weekly;
  weekly.kind = "weekly";
  weekly.weekdays = std::vector<std::int64_t>{2};
  weekly.hour = 7;
  weekly.minute = 30;
  existing("Unrelated report", {shell_step("make report")}, daily(6, 0), std::nullopt);
  // Differs from the request's name in case and outer spaces, yet counts as the same name. The old
  // spelling is kept after the update.
  workflow::Workflow old =
      existing("  export DOCS freshness ", {shell_step("make docs"), shell_step("make check")}, weekly, "Mine");
  // A bot goes when its watch both runs this workflow and comes from this mission. This one
  // matches on both, even with "Workflow" capitalised; "keeper" names no mission, and "other-run"
  // points to another workflow number.
  bot_watching("old-watch", Json{{"action", "Workflow"}, {"workflow", old.id}, {"fromMission", 1}, {"sources", Json::array({"docs"})}});
  bot_watching("keeper", Json{{"action", "workflow"}, {"workflow", old.id}, {"sources", Json::array({"docs"})}});
  bot_watching("other-run", Json{{"action", "workflow"}, {"workflow", old.id + 7}, {"fromMission", 1}});
  // Everything the update should replace differs from the old workflow: daily at 18:15 for weekly
  // at 07:30, and one agent step for two shell steps.
  finished_mission(Json::parse(R"({"name":"Export docs freshness","prompt":"Check the export docs.",
                                   "routine":{"kind":"daily","hour":18,"minute":15}})"));
  bm::testing::LogSince log;
  land();

  auto all = workflow::list_workflows(workflows());
  ASSERT_EQ(all.size(), 2u) << "no second workflow of that name: " << log.text();
  // The matching workflow was made second and is listed last, after "Unrelated report".
  const workflow::Workflow& kept = all.back();
  EXPECT_EQ(kept.id, old.id);
  EXPECT_EQ(kept.name, old.name);
  EXPECT_EQ(kept.folder, "Mine") << "an updated workflow keeps its folder";
  // Together with the id this shows an update of the old record, not a deletion followed by a new
  // one.
  EXPECT_EQ(kept.created, old.created);
  EXPECT_EQ(kept.routine, daily(18, 15));
  ASSERT_EQ(kept.steps.size(), 1u);
  EXPECT_EQ(kept.steps.front().kind, "agent");
  EXPECT_TRUE(kept.steps.front().prompt->starts_with("Check the export docs.\n\nThis routine keeps watching"));
  EXPECT_EQ(*kept.extra.find("fromMission"), Json(1));
  EXPECT_TRUE(log.has(fmt::format("workflow: watch of mission 1 updated as workflow {} in {}, routine daily 18:15",
                                  old.id, key())))
      << log.text();

  auto location = bot::hub_bots_location(hub.hub_folder);
  EXPECT_FALSE(bot::find_bot(location, "old-watch")) << "the mission's bot no longer runs the workflow too";
  EXPECT_TRUE(log.has(fmt::format("workflow: watch of mission 1: bot old-watch removed, workflow {} runs on its routine "
                                  "again",
                                  old.id)))
      << log.text();
  EXPECT_TRUE(bot::find_bot(location, "keeper")) << "a bot the user made stays";
  EXPECT_TRUE(bot::find_bot(location, "other-run")) << "a bot of another workflow stays";
}

TEST_F(MissionWatchTest, AWatchThatRepeatsAWorkflowIsNotMade) {
  workflow::Step agent;
  agent.kind = "agent";
  agent.engine = "claude";
  // The address stands only in the prompt text, so the duplicate check has to look inside the
  // steps to find it.
  agent.prompt = "Read https://example.com/changelog and note what is new.";
  workflow::Workflow old = existing("Changelog notes", {agent}, daily(7, 0), std::nullopt);
  // The names have nothing in common, so the match can come only from the shared address.
  finished_mission(Json::parse(R"({"name":"Release tracker","prompt":"Follow the vendor's releases.",
                                   "urls":["https://example.com/changelog"]})"));
  bm::testing::LogSince log;
  land();

  // The mission itself still lands, as land() asserts; just the watch is left out.
  EXPECT_EQ(workflow::list_workflows(workflows()).size(), 1u);
  EXPECT_TRUE(log.has(fmt::format("workflow: watch of mission 1 ('Release tracker') skipped: duplicates existing "
                                  "workflow {} 'Changelog notes' (same url)",
                                  old.id)))
      << log.text();
}

TEST_F(MissionWatchTest, AMissionWithoutAWatchOrWithARefusedOneMakesNothing) {
  finished_mission(std::nullopt);
  bm::testing::LogSince log;
  land();
  EXPECT_TRUE(workflow::list_workflows(workflows()).empty());
  // A mission that asked for nothing leaves no line about a watch, not even one saying it was
  // skipped.
  EXPECT_FALSE(log.has("watch of mission")) << log.text();

  hub::Mission refused = plain_mission(2, "merged");
  // Stored raw, without the parser that finished_mission uses, so that the registration itself has
  // to refuse it. A routine of kind "none" does not repeat.
  refused.extra.set("watch", Json::parse(R"({"name":"N","prompt":"p","routine":{"kind":"none"}})"));
  EXPECT_FALSE(bot::register_mission_watch(hub.hub_folder, refused));
  EXPECT_TRUE(log.has("workflow: watch of mission 2 not registered: watch routine must repeat:")) << log.text();
  EXPECT_TRUE(workflow::list_workflows(workflows()).empty());

  hub::Mission elsewhere = plain_mission(3, "merged");
  elsewhere.extra.set("watch", Json::parse(R"({"name":"N","prompt":"p"})"));
  // The watch is well formed this time, and the folder is what gets refused: ".hidden" is no
  // project key. The refusal must come before a workflow folder is created for it.
  EXPECT_FALSE(bot::register_mission_watch(data.path() / "hub" / ".hidden", elsewhere));
  EXPECT_TRUE(log.has("workflow: watch of mission 3 not registered: There is no such project.")) << log.text();
  EXPECT_FALSE(fs::exists(data.path() / "workflows" / ".hidden"));
}

TEST(TidyTriggerWatch, APlaceholderProbeBecomesTheFilesSourceAndAWatchAlwaysNamesASource) {
  struct Case {
    const char* watch;
    const char* tidied;
  };
  // The first probe does nothing but fail, so it is dropped and the watch falls back to "files".
  // The next three name no source and get exactly one, with refs before pages and pages before a
  // probe. The last already names its source and stays as it was. Action and workflow are removed
  // where present, while `fromMission` is kept.
  const Case cases[] = {
      {R"({"sources":["probe"],"probe":"  exit 1 # polls only in an app that knows no refs or github source ",
           "action":"workflow","workflow":3,"probe_by":"agent","fromMission":2})",
       R"({"sources":["files"],"fromMission":2})"},
      {R"({"refs":["main"],"urls":["https://example.com/a"],"probe":"./p"})",
       R"({"sources":["refs"],"probe":"./p","urls":["https://example.com/a"],"refs":["main"]})"},
      {R"({"urls":["https://example.com/a"],"probe":"./p"})",
       R"({"sources":["web"],"probe":"./p","urls":["https://example.com/a"]})"},
      {R"({"probe":"./p","action":"workflow","workflow":1})", R"({"sources":["probe"],"probe":"./p"})"},
      {R"({"sources":["docs"],"keywords":["x"]})", R"({"sources":["docs"],"keywords":["x"]})"},
  };
  for (const Case& c : cases) {
    auto watch = bot::read_stored_watch(Json::parse(c.watch));
    ASSERT_TRUE(watch) << c.watch;
    EXPECT_EQ(bot::bot_watch_json(bot::tidy_trigger_watch(*watch)), Json::parse(c.tidied)) << c.watch;
  }
}

TEST(WatchEngineOfMission, OnlyEnginesARoutineRunsOnAreKept) {
  struct Case {
    std::optional<Json> engine;
    const char* expected;
  };
  // Names are matched exactly, so "Codex" with a capital falls back to "claude", as do "tav", a
  // number and a missing engine.
  const Case cases[] = {{Json("codex"), "codex"}, {Json("dadi"), "dadi"},     {Json("grok"), "grok"},
                        {Json("tav"), "claude"},  {Json("Codex"), "claude"},  {Json(3), "claude"},
                        {std::nullopt, "claude"}, {Json("antigravity"), "antigravity"}};
  for (const Case& c : cases) {
    hub::Mission m;
    // For the empty case the field is left out altogether, which differs from storing a null.
    if (c.engine) m.extra.set("engine", *c.engine);
    EXPECT_EQ(bot::watch_engine_of_mission(m), c.expected) << (c.engine ? c.engine->dump() : "none");
  }
}

}  // namespace
}  // namespace bm::mission
