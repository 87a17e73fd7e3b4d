// The workflow tools as an agent reaches them: a real `brindlemor-zor mcp` over stdio
// with a trusted session, against workflow files in the test's data folder.
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "bot/workflow_trigger.h"
#include "hub_session.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Checks the text an agent gets from the workflow tools of a running companion server. Each test
// first writes its workflows, runs, bots and locks as files, then prepares the session, starts the
// server and calls a tool. The list has one line per workflow, sometimes with a hint below it, and
// ends with this template text, so the tests append it to what they expect. Whole answers are
// compared for the list, which makes the order of the lines and of the parts within a line count.
const std::string kTemplates =
    "\n\ntemplates (make one with workflow_put: template and target, no steps):\n"
    "- find-leads \"Find leads\": a browser agent finds companies and decision makers that fit the target and adds "
    "each to the CRM (account, contact and a lead deal), reading crm_list first so it adds no duplicates. target: "
    "the target: industry, region and size, such as \"B2B SaaS in Seoul, 10 to 50 people\"";

class WorkflowTools : public HubSession {
 protected:
  // Worked out on each call from the hub folder, which comes from the base fixture.
  fs::path flows() const { return system::data_dir() / "workflows" / hub.filename(); }
  // Sets only name, steps and routine. A test that changes the returned copy has to save it with
  // save_workflow_file, since the server reads files and not this object.
  workflow::Workflow make(std::string name, std::vector<workflow::Step> steps, workflow::Routine routine) {
    auto made = workflow::write_new_workflow(flows(), std::move(name), std::move(steps), std::move(routine), std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : workflow::Workflow{};
  }
  static workflow::Step shell(std::string command) {
    workflow::Step step;
    step.kind = "shell";
    step.command = std::move(command);
    return step;
  }
  // A bot of the project, written as the app stores it.
  void own_bot(const std::string& name, Json extra) {
    // These are defaults: the loop below lets the caller's entries add to them or replace them by
    // key.
    Json record = {{"name", name}, {"role", "Watcher"}, {"engine", "claude"}, {"created", 1.0}};
    for (auto& [key, value] : extra.items()) record[key] = value;
    write_file(hub / "bots" / (name + ".json"), record.dump());
  }
  static workflow::Routine routine(std::string kind) {
    workflow::Routine r;
    r.kind = std::move(kind);
    return r;
  }
};

TEST_F(WorkflowTools, TheListIsOfferedAndSaysSoWhenThereAreNone) {
  own_session();
  start();
  Json tools = request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})["result"]["tools"];
  // The server offers other tools too, so only those with the prefix are kept, in the order in
  // which the server lists them.
  std::vector<std::string> workflow_tools;
  for (const auto& t : tools)
    if (t["name"].get<std::string>().starts_with("workflow_")) workflow_tools.push_back(t["name"]);
  EXPECT_EQ(workflow_tools, (std::vector<std::string>{"workflow_list", "workflow_get", "workflow_put", "workflow_run"}));
  EXPECT_EQ(call("workflow_list"), ok("(no workflows yet: make one with workflow_put)" + kTemplates));
}

TEST_F(WorkflowTools, EachWorkflowGetsOneLineWithItsRoutineFolderOptionsAndLastRun) {
  // The three workflows cover a line with every option set, one with hardly any, and one that is
  // running.
  workflow::Routine daily = routine("daily");
  daily.hour = 9;
  daily.minute = 0;
  auto nightly = make("Nightly", {shell("make test")}, daily);
  nightly.pin_time = true;
  nightly.suggests = false;
  nightly.retries = false;
  // The value is cleaned up before it is shown: "  @@ops" loses its spaces and both signs and
  // appears as @ops, and "rel" gains the sign it lacks.
  nightly.extra.set("onFail", Json("  @@ops"));
  nightly.extra.set("notify", Json("rel"));
  ASSERT_TRUE(workflow::save_workflow_file(flows(), nightly));
  auto run = workflow::create_waiting_run(flows(), nightly, "routine");
  ASSERT_TRUE(run);
  // A failed step together with an end time makes this a finished run, shown as "failed at step
  // 1"; left open, it would not count as ended.
  run->steps[0].state = "failed";
  run->ended = run->started + 3;
  ASSERT_TRUE(workflow::save_run(flows(), *run));

  auto empty = make("Empty", {}, routine("none"));
  // Its step is never started here. The word "running" comes from the lock file alone.
  auto held = make("Held", {shell("sleep 1")}, routine("none"));
  // The sidebar's shared folder of the project holds "Nightly".
  write_file(system::data_dir() / "sidebar.json",
             Json({{"groups", Json::array({{{"name", "Chores"}, {"project", project.string()}}})},
                   {"membership", {{fmt::format("f|{}|{}", project.string(), nightly.id), project.string() + "|Chores"}}}})
                 .dump());

  pid_t holder = ::fork();
  // Runs in the child, which either becomes sleep or leaves through _exit, so that the rest of the
  // test is not executed twice.
  if (holder == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  write_file(workflow::run_lock_path(flows(), held.id), std::to_string(holder));

  own_session();
  start();
  // The list has to be requested while the sleeping process is alive, because a dead holder would
  // no longer show as running. The process is ended before the answer is compared.
  Answer listed = call("workflow_list");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // Nightly was stored without a folder of its own; "Chores" comes from sidebar.json, whose key
  // joins project path and workflow id. Empty has no run, so the part about the last run is left
  // out.
  EXPECT_EQ(listed,
            ok(fmt::format("{0} Nightly (wf:{0}): 1 steps, routine daily 09:00, time pinned, folder Chores, suggestions "
                           "off, retry after a failure off, a failure wakes @ops, each result wakes @rel, last run "
                           "failed at step 1\n"
                           "{1} Empty (wf:{1}): 0 steps, routine none\n"
                           "{2} Held (wf:{2}): 1 steps, routine none, running",
                           nightly.id, empty.id, held.id) +
               kTemplates));
}

TEST_F(WorkflowTools, AnOpenRunWhoseRunnerIsGoneIsClosedBeforeItIsShown) {
  auto flow = make("Docs", {shell("make docs")}, routine("none"));
  // The run is left without an end, as if its runner had disappeared in the middle.
  ASSERT_TRUE(workflow::create_waiting_run(flows(), flow, "button"));
  pid_t gone = ::fork();
  // The child ends at once and is then waited for. Without the wait it would stay in the process
  // table and its id would still be in use.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  write_file(workflow::run_lock_path(flows(), flow.id), std::to_string(gone));
  own_session();
  start();
  // The state shown is not in the files the test wrote: it follows from an open run whose lock
  // names a process that has gone.
  EXPECT_EQ(call("workflow_list"),
            ok(fmt::format("{0} Docs (wf:{0}): 1 steps, routine none, last run interrupted at step 1 by an app "
                           "restart; the app goes on with it from that step",
                           flow.id) +
               kTemplates));
}

TEST_F(WorkflowTools, TheLineNamesTheBotsThatWatchTheWorkflowAndWhatItsOwnTriggerWatches) {
  workflow::Routine weekly = routine("weekly");
  weekly.weekdays = std::vector<std::int64_t>{2};
  weekly.hour = 8;
  weekly.minute = 30;
  auto deploy = make("Deploy", {shell("make deploy")}, weekly);
  workflow::Routine daily = routine("daily");
  daily.hour = 6;
  daily.minute = 0;
  auto docs = make("Docs", {shell("make docs")}, daily);
  // Changes the workflow object in memory; the save below brings the trigger to the file the
  // server reads.
  ASSERT_TRUE(bot::set_workflow_trigger(docs, Json({{"sources", {"files"}}, {"paths", {"docs/"}}})));
  // Names the watcher shown after "as". Paused has no such entry and gets a name made from its id,
  // so number 3 would appear as @wf-3.
  docs.extra.set("watcher", Json("scribe"));
  ASSERT_TRUE(workflow::save_workflow_file(flows(), docs));
  workflow::Routine every = routine("every");
  every.minutes = 90;
  auto paused = make("Paused", {shell("make p")}, every);
  // Only refs are given, without sources, and the line still lists them as what is watched.
  ASSERT_TRUE(bot::set_workflow_trigger(paused, Json({{"refs", {"origin/main"}}})));
  paused.extra.set("triggerPaused", Json(false));
  paused.extra.set("trigger_paused", Json(true));  // the first key decides because it exists
  const Json* trigger = paused.extra.find("trigger");
  ASSERT_TRUE(trigger);
  // find gives read-only access, so the trigger is copied, extended and set again as a whole.
  Json noted = *trigger;
  // The outer spaces are there to be trimmed, as the quoted note in the expected line shows.
  noted["note"] = "  nightly tags  ";
  paused.extra.set("trigger", noted);
  ASSERT_TRUE(workflow::save_workflow_file(flows(), paused));
  every.minutes = 15;
  // The only interval routine here without a trigger, so the only one that gets the hint below its
  // line.
  auto sync = make("Sync", {shell("git fetch origin")}, every);

  // The action is written with a capital letter and is still recognized, since amy and zed appear
  // as watchers of Deploy.
  const Json runs_deploy = {{"sources", {"issues"}}, {"action", "Workflow"}, {"workflow", deploy.id}};
  // zed is written before amy, yet the line names amy first, so the order does not follow that of
  // creation.
  own_bot("zed", {{"watch", runs_deploy}});
  own_bot("amy", {{"watch", runs_deploy}});
  // Each of these runs Deploy on news but does not watch on its own.
  own_bot("idler", {{"watch", runs_deploy}, {"idle", 20}});
  own_bot("off", {{"watch", runs_deploy}, {"autonomous", false}});
  own_bot("king", {{"watch", runs_deploy}, {"king", true}});
  own_bot("cmd", {{"watch", runs_deploy}, {"hq", "hq-1"}});
  // Watches on its own, but for a workflow id that this test does not create, so it must not show
  // up on any line.
  own_bot("other", {{"watch", {{"sources", {"issues"}}, {"action", "workflow"}, {"workflow", docs.id + 100}}}});

  own_session();
  start();
  Answer listed = call("workflow_list");
  // A daily or weekly routine stays beside a watcher as a safety net, while an "every" routine
  // gives way to the trigger. Doubled braces in the hint are how fmt writes a single one.
  EXPECT_EQ(listed,
            ok(fmt::format("{0} Deploy (wf:{0}): 1 steps, routine weekly 2 08:30, watched by @amy, @zed (routine "
                           "weekly 2 08:30 kept as a safety net)\n"
                           "{1} Docs (wf:{1}): 1 steps, routine daily 06:00, watches: files docs/ (as @scribe) (routine "
                           "daily 06:00 kept as a safety net)\n"
                           "{2} Paused (wf:{2}): 1 steps, routine every 90 min, watches: refs origin/main (as "
                           "@wf-{2}) (its every routine is left to the trigger), note: \"nightly tags\"\n"
                           "{3} Sync (wf:{3}): 1 steps, routine every 15 min\n"
                           "  hint: runs every 15 min whether or not anything changed; a trigger watching files would "
                           "run it only on a change: workflow_put {{\"id\": {3}, \"trigger\": {{\"sources\":[\"files\"]}}}}",
                           deploy.id, docs.id, paused.id, sync.id) +
               kTemplates))
      << listed.text;
  // The hint is also written to the log, with the id and the interval, so it can be found without
  // the agent's answer.
  EXPECT_NE(read_file_text(system::data_dir() / "logs" / "brindlemor.log")
                .find(fmt::format("workflow_list: wf:{} polls every 15 min; hint files watch", sync.id)),
            std::string::npos);

  // workflow_get's head line names the same watchers.
  Answer got = call("workflow_get", {{"id", deploy.id}});
  // Only the part about the watchers is searched for, so the rest of the answer may change without
  // breaking this test.
  EXPECT_NE(got.text.find(", watched by @amy, @zed (routine weekly 2 08:30 kept as a safety net)"), std::string::npos)
      << got.text;
}

}  // namespace
}  // namespace bm::mcp
