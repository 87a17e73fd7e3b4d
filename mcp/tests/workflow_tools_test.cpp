// The workflow tools as an agent reaches them: a real `brindlemor-zor mcp` over stdio
// with a trusted session, against workflow files in the test's data folder.
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "hub_session.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

const std::string kTemplates =
    "\n\ntemplates (make one with workflow_put: template and target, no steps):\n"
    "- find-leads \"Find leads\": a browser agent finds companies and decision makers that fit the target and adds "
    "each to the CRM (account, contact and a lead deal), reading crm_list first so it adds no duplicates. target: "
    "the target: industry, region and size, such as \"B2B SaaS in Seoul, 10 to 50 people\"";

class WorkflowTools : public HubSession {
 protected:
  fs::path flows() const { return system::data_dir() / "workflows" / hub.filename(); }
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
  std::vector<std::string> workflow_tools;
  for (const auto& t : tools)
    if (t["name"].get<std::string>().starts_with("workflow_")) workflow_tools.push_back(t["name"]);
  EXPECT_EQ(workflow_tools, (std::vector<std::string>{"workflow_list", "workflow_get", "workflow_put", "workflow_run"}));
  EXPECT_EQ(call("workflow_list"), ok("(no workflows yet: make one with workflow_put)" + kTemplates));
}

TEST_F(WorkflowTools, EachWorkflowGetsOneLineWithItsRoutineFolderOptionsAndLastRun) {
  workflow::Routine daily = routine("daily");
  daily.hour = 9;
  daily.minute = 0;
  auto nightly = make("Nightly", {shell("make test")}, daily);
  nightly.pin_time = true;
  nightly.suggests = false;
  nightly.retries = false;
  nightly.extra.set("onFail", Json("  @@ops"));
  nightly.extra.set("notify", Json("rel"));
  ASSERT_TRUE(workflow::save_workflow_file(flows(), nightly));
  auto run = workflow::create_waiting_run(flows(), nightly, "routine");
  ASSERT_TRUE(run);
  run->steps[0].state = "failed";
  run->ended = run->started + 3;
  ASSERT_TRUE(workflow::save_run(flows(), *run));

  auto empty = make("Empty", {}, routine("none"));
  auto held = make("Held", {shell("sleep 1")}, routine("none"));
  // The sidebar's shared folder of the project holds "Nightly".
  write_file(system::data_dir() / "sidebar.json",
             Json({{"groups", Json::array({{{"name", "Chores"}, {"project", project.string()}}})},
                   {"membership", {{fmt::format("f|{}|{}", project.string(), nightly.id), project.string() + "|Chores"}}}})
                 .dump());

  pid_t holder = ::fork();
  if (holder == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  write_file(workflow::run_lock_path(flows(), held.id), std::to_string(holder));

  own_session();
  start();
  Answer listed = call("workflow_list");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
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
  ASSERT_TRUE(workflow::create_waiting_run(flows(), flow, "button"));
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  write_file(workflow::run_lock_path(flows(), flow.id), std::to_string(gone));
  own_session();
  start();
  EXPECT_EQ(call("workflow_list"),
            ok(fmt::format("{0} Docs (wf:{0}): 1 steps, routine none, last run interrupted at step 1 by an app "
                           "restart; the app goes on with it from that step",
                           flow.id) +
               kTemplates));
}

}  // namespace
}  // namespace bm::mcp
