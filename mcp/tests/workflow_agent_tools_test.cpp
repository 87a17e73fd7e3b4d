// workflow_get, workflow_put and workflow_run as an agent reaches them: a real
// `brindlemor-zor mcp` over stdio against workflow files, bots, missions and runs in the
// test's data folder.
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "bot/bot_folders.h"
#include "bot/workflow_trigger.h"
#include "hub/doc_store.h"
#include "hub/issue_store.h"
#include "hub_session.h"
#include "support/app_log.h"
#include "workflow/run_lock.h"
#include "workflow/scheduled.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Polls a condition until it holds or a generous deadline passes.
template <typename Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, because the condition may have come true during the final sleep.
  return condition();
}

// Puts workflows on disk through the store, then starts a real server on the same data folder and
// compares its answers and the files it leaves. Approval comes in one of two ways: as a variable
// handed to serve(), which has to be known before start(), or as the "approval" file in the data
// folder, which some tests rewrite while the server runs to see the next call judged by the new
// level.
class WorkflowAgentTools : public HubSession {
 protected:
  fs::path flows() const { return system::data_dir() / "workflows" / hub.filename(); }
  // Writes a workflow without going through the tool under test, so no approval check stands in
  // the way. On failure it records the error and returns an empty workflow, since an ASSERT cannot
  // be used in a function that returns a value.
  workflow::Workflow make(std::string name, std::vector<workflow::Step> steps, std::string routine = "none") {
    workflow::Routine r;
    r.kind = std::move(routine);
    auto made = workflow::write_new_workflow(flows(), std::move(name), std::move(steps), std::move(r), std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : workflow::Workflow{};
  }
  static workflow::Step step(Json fields) {
    std::string text = fields.dump();
    system::JsonReader reader(text);
    auto read = workflow::read_step(reader);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : workflow::Step{};
  }
  void serve(std::optional<std::string> approval = std::nullopt) {
    if (approval) extra_env.push_back({"BRINDLEMOR_APPROVAL", *approval});
    own_session();
    start();
  }
  std::string file_of(std::int64_t id) { return read_file_text(workflow::workflow_file_path(flows(), id)); }
};

TEST_F(WorkflowAgentTools, AllFourToolsAreListedInTheirOrderWithTheirArguments) {
  serve();
  Json tools = request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})["result"]["tools"];
  std::vector<std::string> names;
  Json put;
  for (const auto& t : tools) {
    if (t["name"].get<std::string>().starts_with("workflow_")) names.push_back(t["name"]);
    if (t["name"] == "workflow_put") put = t;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"workflow_list", "workflow_get", "workflow_put", "workflow_run"}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : put["inputSchema"]["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "name", "notify", "on_fail", "pin_time", "project", "retries",
                                            "routine", "steps", "suggests", "target", "template", "trigger",
                                            "trigger_paused"}));
  // No argument is marked as required because the needs differ from call to call: an update can do
  // with a number and the changed part, a template with its name and a target. The call itself
  // reports what is lacking.
  EXPECT_FALSE(put["inputSchema"].contains("required"));
}

TEST_F(WorkflowAgentTools, GetShowsTheHeadTheStepsTheLinkedDocumentsAndTheLastRun) {
  // Only this document exists. Step 3 links to [[Missing doc]] as well, and the expected list
  // leaves that one out.
  ASSERT_TRUE(hub::write_doc(hub, "Release notes", "how we ship", ""));
  // The steps mix values that show with ones that must not: effort "default" and the blank
  // "unless" of step 2 leave no trace in its line, while the padded "unless", "ref", "topic" and
  // "message" values appear trimmed.
  auto flow = make("Ship",
                   {step({{"kind", "shell"}, {"command", "make [[Release notes]]"}}),
                    step({{"kind", "agent"}, {"engine", "codex"}, {"prompt", "fix it"}, {"effort", "default"},
                          {"unless", "   "}}),
                    step({{"kind", "agent"}, {"engine", "claude"}, {"prompt", "polish [[Missing doc]]"},
                          {"effort", "high"}, {"goalLoop", true}, {"unless", "  test -f done  "}}),
                    step({{"kind", "bot"}, {"bot", "rev"}, {"prompt", "review"}, {"wait", true},
                          {"channel", "ops"}, {"ref", " pr:4 "}}),
                    step({{"kind", "emit"}, {"topic", " deploy.done "}, {"message", " shipped "}}),
                    step({{"kind", "decide"}, {"bot", "judge"}, {"prompt", "go?"}})},
                   "none");
  // Step 4 points to this mission and shows its status; step 5 points to 99, which is never
  // stored, and reads "gone".
  put_mission({{"id", 7}, {"status", "merged"}});
  // The run is made by the store and then filled in by hand, so nothing is executed and the test
  // picks the states.
  auto run = workflow::create_waiting_run(flows(), flow, "routine");
  ASSERT_TRUE(run);
  run->steps[0].state = "succeeded";
  run->steps[0].exit_code = 0;
  run->steps[0].started = 100.0;
  // Gives 2.5 seconds, which the answer rounds to "took 3s".
  run->steps[0].ended = 102.5;
  // Longer than the answer shows. After trimming, 2500 x and "yz" make 2502 characters, of which
  // the last 2000 are kept: 1998 x and then "yz".
  run->steps[0].output = "  " + std::string(2500, 'x') + "yz\n";
  run->steps[1].state = "skipped";
  run->steps[1].extra.set("effort", Json("default"));
  run->steps[2].state = "failed";
  run->steps[2].extra.set("effort", Json("high"));
  // Uncommitted work turns the head line into "waiting at step 3", although the step's state is
  // failed and the run below gets an end time.
  run->steps[2].extra.set("leftWork", Json({{"folder", "/work/tree"}, {"files", {"a.txt", "b.txt"}}}));
  run->steps[3].state = "succeeded";
  run->steps[3].extra.set("mission", Json(7));
  run->steps[4].state = "succeeded";
  run->steps[4].extra.set("mission", Json(99));
  run->extra.set("ticket", Json({{"id", 12}, {"title", "Add tests"}}));
  run->ended = run->started + 5;
  ASSERT_TRUE(workflow::save_run(flows(), *run));
  serve();

  // A fraction is cut off and not rounded: for workflow 1 the call sends 1.9 and still gets
  // workflow 1.
  Answer got = call("workflow_get", {{"id", static_cast<double>(flow.id) + 0.9}});
  const std::string prefix = hub::ticket_prefix(hub);
  // The start time is shown in local time (the server runs in UTC).
  std::time_t started = static_cast<std::time_t>(run->started + 978307200.0);
  std::tm tm{};
  gmtime_r(&started, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
  // Compared whole, so blank lines and the order of the parts count too. The state of step 6 is
  // taken from the run itself, since the test never sets it.
  std::string expected = fmt::format(
      "workflow {0} Ship (wf:{0}), routine {1}, a run that succeeds leaves its recommended follow-up on the board\n"
      "steps:\n"
      "1. shell: make [[Release notes]]\n"
      "2. agent codex: fix it\n"
      "3. agent claude (effort high) (goal loop) (skipped when this ends with 0: test -f done): polish [[Missing doc]]\n"
      "4. bot @rev in #ops (ref pr:4) (waits until merged): review\n"
      "5. emit deploy.done: shipped\n"
      "6. bot @judge: go?\n"
      "linked documents (agent steps are handed their text; read them with doc_read):\n"
      "- Release notes\n"
      "\n"
      "last run 1 (routine, started {2}): waiting at step 3: /work/tree has 2 uncommitted file(s): a.txt, b.txt; it "
      "runs once that work is committed\n"
      "1. [succeeded] exit 0, took 3s\n"
      "{3}yz\n"
      "2. [skipped]\n"
      "3. [failed] effort high, waits for uncommitted work: /work/tree has 2 uncommitted file(s): a.txt, b.txt\n"
      "4. [succeeded] mission {4}-7 merged\n"
      "5. [succeeded] mission {4}-99 gone\n"
      "6. [{5}]\n"
      "left suggested ticket #12: Add tests",
      flow.id, workflow::describe_schedule(flow.routine), when, std::string(1998, 'x'), prefix, run->steps[5].state);
  EXPECT_EQ(got, ok(expected));

  // Three separate refusals: no number at all, a number given as text, which is not converted, and
  // a number that belongs to no workflow.
  EXPECT_EQ(call("workflow_get"), err("Missing argument \"id\"."));
  EXPECT_EQ(call("workflow_get", {{"id", "1"}}), err("Argument \"id\" must be a number, not text."));
  EXPECT_EQ(call("workflow_get", {{"id", 404}}),
            err("There is no workflow 404. workflow_list shows the project's workflows."));
}

TEST_F(WorkflowAgentTools, GetOfAWorkflowThatNeverRanEndsWithItsSteps) {
  // With neither steps, links nor runs the answer stops right after "steps:", without a closing
  // line break.
  auto flow = make("Quiet", {});
  serve();
  EXPECT_EQ(call("workflow_get", {{"id", flow.id}}),
            ok(fmt::format("workflow {0} Quiet (wf:{0}), routine none, a run that succeeds leaves its recommended "
                           "follow-up on the board\nsteps:",
                           flow.id)));
}

TEST_F(WorkflowAgentTools, PutCreatesAndUpdatesByNameAndKeepsWhatIsLeftOut) {
  serve("all");
  bm::testing::LogSince log;
  // No number and a name not yet in use make this a new workflow. The padding around the name is
  // dropped before it is saved and shown.
  Answer made = call("workflow_put", {{"name", "  Nightly "},
                                      {"steps", Json::array({{{"kind", "shell"}, {"command", "make test"}}})},
                                      {"routine", {{"kind", "none"}}},
                                      {"folder", "Release"},
                                      {"suggests", false}});
  auto listed = workflow::list_workflows(flows());
  ASSERT_EQ(listed.size(), 1u);
  const auto id = listed[0].id;
  EXPECT_EQ(made, ok(fmt::format("created workflow {0} Nightly (wf:{0}): 1 steps, routine none, folder Release. Saved; "
                                 "it shows on the app's 'Workflows' page and needs no run now. Use workflow_run only "
                                 "when the user asks for a run now.",
                                 id)));
  EXPECT_EQ(listed[0].suggests, std::optional(false));
  EXPECT_EQ(listed[0].steps.size(), 1u);
  EXPECT_TRUE(log.has(fmt::format("workflow: {} created by an agent, routine none, not run", id))) << log.text();
  EXPECT_TRUE(workflow::list_workflow_runs(flows(), id, 5).empty());

  // By number only: the name is looked up, the steps stay, the routine changes.
  Answer updated = call("workflow_put", {{"id", id}, {"routine", {{"kind", "daily"}, {"hour", 9}, {"minute", 30}}},
                                         {"suggests", true}, {"retries", false}, {"pin_time", true}});
  ASSERT_FALSE(updated.error) << updated.text;
  // The answer is checked at both ends because the first run time between them depends on when the
  // test runs.
  EXPECT_TRUE(updated.text.starts_with(fmt::format(
      "updated workflow {0} Nightly (wf:{0}): 1 steps, routine daily 09:30, folder Release. Saved; it shows on the app's "
      "'Workflows' page and needs no run now. Its routine first runs it at ",
      id)))
      << updated.text;
  EXPECT_TRUE(updated.text.ends_with(". Use workflow_run only when the user asks for a run now.")) << updated.text;
  auto saved = workflow::read_workflow_file(flows(), id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->steps, listed[0].steps);
  // Suggesting is the default, so true clears the stored false instead of being written out. For
  // retries, false is a value that is stored.
  EXPECT_EQ(saved->suggests, std::nullopt);
  EXPECT_EQ(saved->retries, std::optional(false));
  EXPECT_TRUE(saved->pin_time);
  EXPECT_EQ(workflow::list_workflows(flows()).size(), 1u);

  // Another name is another workflow, with no routine.
  Answer other = call("workflow_put", {{"name", "Docs"}, {"steps", Json::array({{{"kind", "agent"},
                                                                                  {"engine", "claude"},
                                                                                  {"prompt", "write docs"},
                                                                                  {"effort", "default"}}})}});
  ASSERT_FALSE(other.error) << other.text;
  EXPECT_EQ(workflow::list_workflows(flows()).size(), 2u);
  EXPECT_FALSE(workflow::list_workflows(flows())[1].steps[0].effort);

  // The folder lives in the shared sidebar layout; "" takes the workflow out of it.
  const std::string sidebar = read_file_text(system::data_dir() / "sidebar.json");
  // The entry joins project path and workflow number with bars, so both have to match for it to be
  // found.
  EXPECT_NE(sidebar.find(fmt::format("f|{}|{}", project.string(), id)), std::string::npos) << sidebar;
  Answer out = call("workflow_put", {{"name", "Nightly"}, {"folder", ""}});
  ASSERT_FALSE(out.error) << out.text;
  EXPECT_TRUE(out.text.starts_with(fmt::format("updated workflow {0} Nightly (wf:{0}): 1 steps, routine daily 09:30. Saved;", id)))
      << out.text;
  EXPECT_EQ(call("workflow_get", {{"id", id}}).text.find("folder"), std::string::npos);

  // A call with no name at all passes the checks and the store refuses it.
  EXPECT_EQ(call("workflow_put", {{"steps", Json::array()}}), err("Give the workflow a name."));
}

TEST_F(WorkflowAgentTools, PutRefusalsLeaveTheFilesAsTheyWere) {
  auto flow = make("Checks", {step({{"kind", "shell"}, {"command", "make lint"}})});
  // The one bot on hand, which the refusals below list as @rev and which "@REV" has to find.
  ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), "rev", "reviews", "claude", false));
  // Taken before the server starts and compared after the last refusal, so a change left by any of
  // them shows.
  const std::string before = file_of(flow.id);
  serve("ask");
  Answer bad_folder = call("workflow_put", {{"name", "Checks"}, {"folder", nullptr}});
  ASSERT_TRUE(bad_folder.error);
  // The length and the opening words stand in for the full usage text, so a longer or shorter
  // wording has to be carried into this number.
  EXPECT_EQ(bad_folder.text.size(), 1132u);
  EXPECT_TRUE(bad_folder.text.starts_with("steps is a list of {\"kind\":\"shell\",\"command\":...}"));
  // Every usage fault gets the same one text.
  for (Json args : {Json({{"name", "Checks"}, {"suggests", nullptr}}), Json({{"name", "Checks"}, {"retries", 1}}),
                    Json({{"name", "Checks"}, {"steps", Json::array({{{"kind", "decide"}}})}}),
                    Json({{"name", "Checks"}, {"steps", Json::array({{{"kind", "agent"}, {"engine", "claude"},
                                                                      {"prompt", "x"}, {"effort", "huge"}}})}}),
                    Json({{"name", "Checks"}, {"steps", "make"}}),
                    Json({{"name", "Checks"}, {"routine", {{"kind", "hourly"}}}}),
                    Json({{"name", "Checks"}, {"trigger_paused", "yes"}})})
    EXPECT_EQ(call("workflow_put", args), bad_folder) << args.dump();

  EXPECT_EQ(call("workflow_put", {{"name", "Checks"}, {"trigger", "origin/main"}}),
            err("trigger is an object such as {\"refs\":[\"origin/main\"]}, or null to take it off."));
  EXPECT_EQ(call("workflow_put", {{"name", "Checks"}, {"trigger", {{"keywords", {"deploy"}}}}}),
            err("Trigger needs at least one source, ref, url or probe."));
  EXPECT_EQ(call("workflow_put", {{"name", "Checks"}, {"notify", 3}}), err("notify is a bot's name."));
  // The signs around the name are dropped before the lookup, so "@ghost@" is reported as @ghost.
  EXPECT_EQ(call("workflow_put", {{"name", "Checks"}, {"on_fail", "@ghost@"}}),
            err("Not saved: there is no bot @ghost for on_fail."));
  EXPECT_EQ(call("workflow_put", {{"name", "Checks"},
                                  {"steps", Json::array({{{"kind", "bot"}, {"bot", "@nobody"}, {"prompt", "x"}}})}}),
            err("Not saved: there is no bot @nobody. Bots you can call: @rev."));
  // The bot is found whatever the case of its name, so the blank prompt is what gets refused.
  EXPECT_EQ(call("workflow_put", {{"name", "Checks"},
                                  {"steps", Json::array({{{"kind", "bot"}, {"bot", "@REV"}, {"prompt", "  "}}})}}),
            err("Not saved: a bot step needs a prompt, what @@REV should do."));
  // A changed shell command at the level "ask" is refused; the old one alone is not new.
  Answer refused = call("workflow_put", {{"name", "Checks"},
                                         {"steps", Json::array({{{"kind", "shell"}, {"command", "make lint2"}}})}});
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.text.starts_with("Not saved: at the user's approval level (Ask every time)")) << refused.text;
  EXPECT_EQ(file_of(flow.id), before);
  EXPECT_EQ(workflow::list_workflows(flows()).size(), 1u);

  // The shell command is the stored one, so level "ask" lets it pass although a step is added
  // beside it.
  Answer same = call("workflow_put", {{"name", "Checks"},
                                      {"steps", Json::array({{{"kind", "shell"}, {"command", "make lint"}},
                                                             {{"kind", "bot"}, {"bot", "@REV"}, {"prompt", "look"}}})},
                                      {"notify", "Rev"}, {"trigger", nullptr}});
  ASSERT_FALSE(same.error) << same.text;
  // Given as "Rev", shown and saved as "rev", the name the bot was written with.
  EXPECT_NE(same.text.find(", each result wakes @rev. Saved;"), std::string::npos) << same.text;
  auto saved = workflow::read_workflow_file(flows(), flow.id);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->steps.size(), 2u);
  EXPECT_EQ(saved->extra.find("notify") ? saved->extra.find("notify")->get<std::string>() : "", "rev");
  EXPECT_FALSE(saved->extra.contains("trigger"));

  // A trigger with only refs brings no shell command, so it is accepted at "ask".
  Answer watched = call("workflow_put", {{"name", "Checks"}, {"trigger", {{"refs", {"origin/main"}}}}});
  ASSERT_FALSE(watched.error) << watched.text;
  saved = workflow::read_workflow_file(flows(), flow.id);
  ASSERT_TRUE(saved && saved->extra.contains("trigger"));
  EXPECT_NE(saved->extra.find("trigger")->dump().find("origin/main"), std::string::npos);
  EXPECT_EQ(saved->steps.size(), 2u);
}

// A trigger's probe is a shell command the watch runs every few minutes without asking:
// an agent brings a new one only at approval "all", marked as its own, and the watch
// stops running it once the user lowers the level.
TEST_F(WorkflowAgentTools, AnAgentsTriggerProbeNeedsApprovalAllAndRunsOnlyAtThatLevel) {
  auto flow = make("Checks", {step({{"kind", "shell"}, {"command", "make lint"}})});
  // The server is started once and asked again after this file is rewritten, so the level has to
  // be read anew while it runs.
  const fs::path approval = system::data_dir() / "approval";
  write_file(approval, "tools");
  serve();
  // Reads the file afresh each time, so it shows what was stored and not what the tool answered.
  // The trigger is copied out before the loaded workflow goes away, and a workflow without one
  // gives a null value.
  auto trigger_of = [&] {
    auto saved = workflow::read_workflow_file(flows(), flow.id);
    EXPECT_TRUE(saved);
    const Json* trigger = saved ? saved->extra.find("trigger") : nullptr;
    return trigger ? *trigger : Json();
  };
  // The command leaves a file behind, which is how look() can tell whether it ran.
  const Json probe = {{"probe", "touch probe-ran"}};

  const std::string before = file_of(flow.id);
  Answer refused = call("workflow_put", {{"name", "Checks"}, {"trigger", probe}});
  ASSERT_TRUE(refused.error) << refused.text;
  EXPECT_EQ(refused.text,
            "Not saved: at the user's approval level (Allow Brindlemor tools and file edits) shell commands are asked "
            "about, and a bot's watch.probe would run every few minutes without asking. Save the bot without a probe, "
            "ask the user to type the check command on the bot's page themselves, or to choose \"Allow everything\" in "
            "Permissions (Ctrl+,).");
  EXPECT_EQ(file_of(flow.id), before);

  write_file(approval, "all");
  // The agent's own "probe_by" is never taken at its word.
  Answer saved = call("workflow_put", {{"name", "Checks"}, {"trigger", {{"probe", " touch probe-ran "}, {"probe_by", "user"}}}});
  ASSERT_FALSE(saved.error) << saved.text;
  // The call said "user", yet the stored mark must name the agent, since that mark ties the probe
  // to level "all".
  EXPECT_EQ(trigger_of().value("probe_by", ""), "agent") << trigger_of().dump();

  // The watch of that trigger, looked at as the watch thread does, in the project folder.
  auto look = [&] {
    auto definition = workflow::read_workflow_file(flows(), flow.id);
    auto watcher = definition ? bot::workflow_watch_bot(*definition) : std::nullopt;
    EXPECT_TRUE(watcher);
    if (watcher) (void)bot::check_watch_now(system::data_dir(), hub, project, *watcher, "test");
    // The file stays once it is made. It has to be removed before a later look, or an old one
    // would pass for a new run.
    return fs::exists(project / "probe-ran");
  };
  write_file(approval, "tools");
  // Saved at "all", but the level has since gone down to "tools", so the stored probe is held
  // back.
  EXPECT_FALSE(look());
  write_file(approval, "all");
  EXPECT_TRUE(look());
  fs::remove(project / "probe-ran");

  // At a lower level the same probe may be saved again and keeps its mark; a changed one may not.
  write_file(approval, "ask");
  Answer same = call("workflow_put", {{"name", "Checks"}, {"trigger", {{"probe", "touch probe-ran"}, {"probe_by", "user"}}}});
  ASSERT_FALSE(same.error) << same.text;
  EXPECT_EQ(trigger_of().value("probe_by", ""), "agent");
  // Being allowed to save the probe again does not let it run.
  EXPECT_FALSE(look());
  Answer changed = call("workflow_put", {{"name", "Checks"}, {"trigger", {{"probe", "touch probe-ran2"}}}});
  ASSERT_TRUE(changed.error);
  EXPECT_TRUE(changed.text.starts_with("Not saved: at the user's approval level (Ask every time)")) << changed.text;
  EXPECT_EQ(trigger_of().value("probe", ""), "touch probe-ran");

  // A probe the user typed in carries no mark; the agent keeping it unchanged adds none.
  auto definition = workflow::read_workflow_file(flows(), flow.id);
  ASSERT_TRUE(definition);
  // Written through the store and not the tool, to stand for the user's own edit: no "probe_by",
  // and a "note" that the agent's call will not mention.
  definition->extra.set("trigger", Json({{"sources", {"probe"}}, {"probe", "touch probe-ran"}, {"note", "mine"}}));
  ASSERT_TRUE(workflow::save_workflow_file(flows(), *definition));
  Answer kept = call("workflow_put", {{"name", "Checks"}, {"trigger", {{"probe", "touch probe-ran"}, {"probe_by", "agent"}}}});
  ASSERT_FALSE(kept.error) << kept.text;
  // Here the agent claims the probe and is not believed either; a mark would tie the user's own
  // command to level "all".
  EXPECT_FALSE(trigger_of().contains("probe_by")) << trigger_of().dump();
  // The note was not in the call, so it can only come from the trigger that was stored before.
  EXPECT_EQ(trigger_of().value("note", ""), "mine");
}

// The watch fetches a trigger's addresses by itself: below "all" only public ones are saved.
TEST_F(WorkflowAgentTools, ATriggerWatchesInsideAddressesOnlyAtApprovalAll) {
  auto flow = make("Pages", {});
  const fs::path approval = system::data_dir() / "approval";
  write_file(approval, "tools");
  serve();
  const std::string before = file_of(flow.id);
  // Each address goes in beside a public one, so a single bad entry has to refuse the whole list.
  // The kinds are loopback by number and by name, a private network, a link-local address, and a
  // public host with a user name and password, which gets the same answer.
  for (std::string_view address :
       {"http://127.0.0.1:8080/status", "http://localhost/", "https://10.0.0.5/admin", "http://169.254.169.254/latest",
        "https://user:pw@example.com/"}) {
    Answer refused =
        call("workflow_put", {{"name", "Pages"}, {"trigger", {{"urls", {"https://example.com/", address}}}}});
    EXPECT_EQ(refused, err("trigger.urls cannot point to loopback, private, or internal addresses unless approval is "
                           "\"all\"."))
        << address;
  }
  EXPECT_EQ(file_of(flow.id), before);
  Answer outside = call("workflow_put", {{"name", "Pages"}, {"trigger", {{"urls", {"https://example.com/news"}}}}});
  EXPECT_FALSE(outside.error) << outside.text;
  // The running server follows the new level and takes a loopback address it refused a moment ago.
  write_file(approval, "all");
  Answer inside = call("workflow_put", {{"name", "Pages"}, {"trigger", {{"urls", {"http://127.0.0.1:8080/status"}}}}});
  ASSERT_FALSE(inside.error) << inside.text;
  auto saved = workflow::read_workflow_file(flows(), flow.id);
  ASSERT_TRUE(saved && saved->extra.find("trigger"));
  EXPECT_NE(saved->extra.find("trigger")->dump().find("127.0.0.1:8080"), std::string::npos);
}

TEST_F(WorkflowAgentTools, ATemplateMakesItsWorkflowForTheTargetAndUpdatesItLater) {
  serve();
  EXPECT_EQ(call("workflow_put", {{"template", "nope"}, {"target", "x"}}),
            err("There is no template \"nope\". Templates: find-leads."));
  EXPECT_EQ(call("workflow_put", {{"template", "find-leads"}, {"target", "  \n "}}),
            err("A template needs a target: the target: industry, region and size, such as \"B2B SaaS in Seoul, 10 "
                "to 50 people\"."));
  // The template is found despite case, padding and a space for the hyphen. With a template the
  // name and steps are not looked at: "ignored" is no list of steps, which without a template is a
  // usage fault.
  Answer made = call("workflow_put", {{"template", " FIND LEADS "}, {"target", "B2B SaaS\r\n\n  in Seoul  \n"},
                                      {"name", "ignored"}, {"steps", "ignored"}});
  auto listed = workflow::list_workflows(flows());
  ASSERT_EQ(listed.size(), 1u);
  const auto id = listed[0].id;
  EXPECT_EQ(made, ok(fmt::format("created workflow {0} Find leads from template FIND LEADS: 1 steps, routine none, "
                                 "folder CRM. Saved; it shows on the app's 'Workflows' page. Use workflow_run only "
                                 "when the user asks for a run now.",
                                 id)));
  const auto& made_step = listed[0].steps.at(0);
  EXPECT_EQ(made_step.engine, std::optional<std::string>("claude"));
  EXPECT_EQ(made_step.effort, std::optional<std::string>("low"));
  // Line breaks and repeated spaces in the target shrink to one space, which keeps it on a single
  // line of the prompt.
  EXPECT_TRUE(made_step.prompt->starts_with(
      "Find sales leads for the user's Brindlemor CRM. Target: B2B SaaS in Seoul\nOpen web pages only"));
  EXPECT_NE(made_step.prompt->find("2) Find up to 10 companies"), std::string::npos);

  Answer again = call("workflow_put", {{"template", "find-leads"}, {"target", std::string(600, 'a')},
                                       {"routine", {{"kind", "every"}, {"minutes", 60}}}});
  ASSERT_FALSE(again.error) << again.text;
  listed = workflow::list_workflows(flows());
  ASSERT_EQ(listed.size(), 1u);
  // The number is unchanged, so the template finds its earlier workflow even for another target.
  EXPECT_EQ(listed[0].id, id);
  EXPECT_EQ(listed[0].routine.kind, "every");
  // The line break right after the 500th letter shows that the 600 letters were cut there.
  EXPECT_NE(listed[0].steps[0].prompt->find("Target: " + std::string(500, 'a') + "\n"), std::string::npos);
}

TEST_F(WorkflowAgentTools, RunStartsADetachedRunThatGoesToItsEnd) {
  auto empty = make("Empty", {});
  auto writes = make("Writes", {step({{"kind", "shell"}, {"command", "pwd > ran.txt"}})});
  auto held = make("Held", {step({{"kind", "shell"}, {"command", "true"}})});
  // A living process is needed as the holder of the lock, and its number is what the lock file
  // names.
  pid_t holder = ::fork();
  // The child turns into sleep at once; if that fails, _exit ends it without running the test
  // program's own cleanup.
  if (holder == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  write_file(workflow::run_lock_path(flows(), held.id), std::to_string(holder));
  serve();
  bm::testing::LogSince log;

  EXPECT_EQ(call("workflow_run", {{"id", empty.id}}), err(fmt::format("Workflow {} has no steps yet.", empty.id)));
  // Only kept here and compared later, so that the holder is stopped and collected before a check
  // can report anything.
  Answer busy = call("workflow_run", {{"id", held.id}});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(busy, err(fmt::format("Workflow {} is running already; workflow_get shows how far it is.", held.id)));

  EXPECT_EQ(call("workflow_run", {{"id", writes.id}}),
            ok(fmt::format("started workflow {} Writes. It runs on by itself; workflow_get shows its steps' results.",
                           writes.id)));
  EXPECT_TRUE(log.has(fmt::format("workflow: run of {} in {} started by an agent", writes.id,
                                  flows().filename().string())))
      << log.text();
  // An ended record is not enough, as the run's process may still hold the lock for a moment. The
  // empty test comes first because runs[0] needs an entry.
  ASSERT_TRUE(eventually([&] {
    auto runs = workflow::list_workflow_runs(flows(), writes.id, 1);
    return !runs.empty() && runs[0].ended && !workflow::run_lock_holder_alive(flows(), writes.id);
  }));
  auto run = workflow::list_workflow_runs(flows(), writes.id, 1).at(0);
  EXPECT_EQ(run.steps.at(0).state, "succeeded");
  // pwd writes its own folder into a relative file name, so place and content both prove that the
  // run works in the project folder.
  EXPECT_EQ(read_file_text(project / "ran.txt"), project.string() + "\n");
  // The idle server collects the ended child on its own.
  EXPECT_TRUE(eventually([&] { return log.has("reaped 1 finished workflow run process(es), 0 still running"); }))
      << log.text();
}

TEST_F(WorkflowAgentTools, RunNeedsTheProjectFolder) {
  auto writes = make("Writes", {step({{"kind", "shell"}, {"command", "true"}})});
  // Leaves out "project", so the session has a hub and no project folder. serve() would not do,
  // since it calls own_session() without these values.
  own_session({{"directory", hub.string()}, {"author", "ada"}});
  start();
  EXPECT_EQ(call("workflow_run", {{"id", writes.id}}),
            err("This session does not know its project folder; the user runs the workflow from the app's "
                "'Workflows' page."));
}

}  // namespace
}  // namespace bm::mcp
