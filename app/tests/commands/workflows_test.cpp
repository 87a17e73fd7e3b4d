// The window's workflow commands on a real project hub: listing with run state,
// editing through the store's checks, and runs started, followed and stopped, with a
// real child process holding the run lock.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bot/direct_request.h"
#include "bot/project_defaults.h"
#include "commands/workflows.h"
#include "hub_fixture.h"
#include "support/env.h"
#include "system/language.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"

namespace bm::app::commands {
namespace {

using namespace std::chrono_literals;

// A process in its own group that stands in for a runner holding the lock.
class Holder {
 public:
  // Parent and child both call setpgid, so the group exists whichever of them runs first. The
  // child's pid is then also its group id, which lets a test record it as a step's group. If exec
  // fails the child leaves with _exit, so it never goes on running the test program.
  Holder() {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setpgid(0, 0);
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
  }
  ~Holder() { end(); }
  pid_t pid() const { return m_pid; }
  // Kills and reaps the child. Without waitpid it would stay a zombie and its pid would still
  // exist. The guard matters because kill(-1) signals every process it may and kill(0) the test's
  // own group; setting the pid to -1 makes a second call, or the destructor after it, do nothing.
  void end() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  // Reaped within the time: the group was killed by someone else.
  bool ended_within(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG answers 0 while the child still runs, so the loop can look again every 10 ms. Once
      // the child is reaped its pid is forgotten, as the system may give the number to another
      // process that the destructor must not kill.
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    // The pid is kept on a timeout, so the destructor still kills and reaps the child.
    return false;
  }

 private:
  pid_t m_pid = -1;
};

// Adds the project's workflow folder and a few helpers to the hub fixture. Tests send commands
// through call(), then look at the files under `flows` or plant files there themselves, such as a
// lock, to set up a state without a real runner.
class WorkflowCommandsTest : public HubCommandsTest {
 protected:
  // Only the path is worked out here; the folder is not made, and a test below relies on it being
  // absent until a workflow is accepted.
  void SetUp() override {
    HubCommandsTest::SetUp();
    flows = system::data_dir() / "workflows" / key;
  }
  // The error_code form of remove_all does not throw, so a test that never made the folder, or a
  // file that cannot be removed, still reaches the base class's clean-up.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(flows, ec);
    HubCommandsTest::TearDown();
  }
  // Keys in `extra` are laid over the basic arguments, so they can add to them or replace them. A
  // refused creation is recorded as a failure and gives a null Json, and the test goes on.
  Json make(std::string_view name, Json steps, Json extra = Json::object()) {
    Json args = {{"project", key}, {"name", name}, {"steps", std::move(steps)}};
    args.update(extra);
    auto made = call("create_workflow", args);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : Json();
  }
  // The workflow's newest runs, once the newest has ended or `within` has passed.
  Json runs_once_ended(std::int64_t id, std::chrono::seconds within) {
    Json runs;
    auto until = std::chrono::steady_clock::now() + within;
    // Sleeps first and reads at least once. It goes on while the list is empty or its first entry,
    // the newest run, has no "ended" key. On a timeout the last list read is returned as it is, so
    // the caller has to check what it got.
    do {
      std::this_thread::sleep_for(20ms);
      runs = call("workflow_runs", {{"project", key}, {"id", id}, {"limit", 5}}).value();
    } while ((runs.empty() || !runs[0].contains("ended")) && std::chrono::steady_clock::now() < until);
    return runs;
  }
  Json listing() {
    auto list = call("workflows", {{"project", key}});
    EXPECT_TRUE(list) << list.error();
    return list ? *list : Json();
  }
  std::string file(std::int64_t id) { return read_text(flows / fmt::format("{}.json", id)); }
  // The lock file holds just the holder's pid as decimal text. Writing it directly lets a test
  // name any process as the holder, a living one or one already gone.
  void hold_lock(std::int64_t id, pid_t pid) {
    write_text(workflow::run_lock_path(flows, id), std::to_string(pid));
  }

  // Set before SetUp runs and held until after TearDown, because the tests compare whole English
  // sentences.
  testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  fs::path flows;
};

// Gives an array of one step object, [{"kind":"shell","command":"make test"}] by default. The
// innermost braces are the key and value pairs, the next pair the object, the outer one the
// array's list.
Json shell_steps(std::string_view command = "make test") { return Json::array({{{"kind", "shell"}, {"command", command}}}); }

TEST_F(WorkflowCommandsTest, ListingShowsEachWorkflowWithItsRunState) {
  EXPECT_EQ(listing(), Json::array());
  auto refused = call("workflows", {{"project", "../etc"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no such project.");

  Json first = make("Nightly", shell_steps());
  EXPECT_EQ(first["id"], 1);
  // The routine was not sent, so this is the value creation fills in.
  EXPECT_EQ(first["routine"], Json({{"kind", "none"}}));
  make("Docs", shell_steps("make docs"));

  Json list = listing();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Nightly");
  EXPECT_EQ(list[0]["running"], false);
  // For a workflow that never ran and has no trigger, the outcome, start and trigger summary are
  // present as null, while the other trigger keys are left out altogether.
  EXPECT_TRUE(list[0]["lastOutcome"].is_null());
  EXPECT_TRUE(list[0]["lastStarted"].is_null());
  EXPECT_TRUE(list[0]["triggerSummary"].is_null());
  for (const char* absent : {"triggerPaused", "triggerWatcher", "triggerLastAt", "triggerLast", "triggerFollowUpLines"})
    EXPECT_FALSE(list[0].contains(absent)) << absent;
  // The record's keys come first, as stored, then the listing's.
  std::vector<std::string> keys;
  // The keys are gathered in the order the Json object gives them, and comparing vectors checks
  // that order as well as the names.
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "steps", "routine", "created", "running", "lastOutcome",
                                            "lastStarted", "triggerSummary"}));

  // An open run whose holder has gone is closed before the newest run is read.
  auto definition = workflow::read_workflow_file(flows, 1);
  ASSERT_TRUE(definition);
  auto run = workflow::create_waiting_run(flows, *definition, "button");
  ASSERT_TRUE(run);
  Holder gone;
  // The pid is read before end(), which resets it to -1. This yields a number that belonged to a
  // real process which has been killed and reaped, so the lock names a holder that is gone.
  pid_t dead = gone.pid();
  gone.end();
  hold_lock(1, dead);
  list = listing();
  EXPECT_EQ(list[0]["running"], false);
  EXPECT_EQ(list[0]["lastOutcome"], "interrupted");
  // The listing gives whole milliseconds: 978307200 is added to the stored seconds, and the sum is
  // multiplied by 1000 and rounded. A stored start of 1.5 would be listed as 978307201500.
  EXPECT_EQ(list[0]["lastStarted"], std::llround((run->started + 978307200.0) * 1000.0));

  // Workflow 2 has a lock but no run record, so "running" here can only come from the living
  // holder. Ids start at 1 and the list at 0, which puts it at index 1.
  Holder live;
  hold_lock(2, live.pid());
  EXPECT_EQ(listing()[1]["running"], true);
}

TEST_F(WorkflowCommandsTest, CreatingAndSavingGoThroughTheChecksAndLeaveRefusedFilesAlone) {
  // Two layers refuse here. An unknown kind gets the plain sentence of the step checks, while a
  // step with no kind at all fails as an invalid argument, and only the start of that longer
  // message is compared. The first refusal must not even leave the workflow folder behind.
  auto bad = call("create_workflow", {{"project", key}, {"name", "x"}, {"steps", Json::array({{{"kind", "python"}}})}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "A step is a shell command, an agent, a bot, a decide or an emit.");
  EXPECT_FALSE(fs::exists(flows));

  auto shape = call("create_workflow", {{"project", key}, {"name", "x"}, {"steps", Json::array({{{"command", "ls"}}})}});
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().rfind("invalid args `steps` for command `create_workflow`: missing field `kind`", 0), 0u)
      << shape.error();

  Json made = make("Nightly", shell_steps(), {{"notify", "ops"}, {"pinTime", true}});
  EXPECT_EQ(made["pin_time"], true);
  EXPECT_EQ(made["notify"], "ops");
  // Puts a trigger into the stored file by hand: the closing brace is cut off and the new key and
  // a brace are appended, so {"id":1} would become {"id":1,"trigger":{"sources":["x"]}}. This
  // needs the file to end in its brace, with no newline after it.
  write_text(flows / "1.json", file(1).substr(0, file(1).size() - 1) + R"(,"trigger":{"sources":["x"]}})");
  // Taken after the trigger was put in, so the comparisons below also notice a refused save that
  // drops it or rewrites the file in another form.
  const std::string before = file(1);

  Json save = {{"project", key}, {"id", 1}, {"name", "Nightly"}, {"steps", shell_steps()}};
  Json decide = save;
  decide["steps"] = Json::array({{{"kind", "decide"}, {"prompt", "go?"}}});
  auto checked = call("save_workflow", decide);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "A decide step names the bot that decides.");
  EXPECT_EQ(file(1), before);

  // Saving the steps alone refuses an empty list, whereas create_workflow accepts one, as the test
  // of queued runs shows.
  auto empty_steps = call("save_workflow_steps", {{"project", key}, {"id", 1}, {"steps", Json::array()}});
  ASSERT_FALSE(empty_steps);
  EXPECT_EQ(empty_steps.error(), "A workflow needs at least one step.");
  EXPECT_EQ(file(1), before);

  // A blank name keeps the old one; "suggests" true is the default and goes; a null
  // trigger keeps the stored one; bot names lose their blanks and at signs.
  Json edit = save;
  edit.update({{"name", "   "}, {"suggests", true}, {"retries", false}, {"trigger", nullptr}, {"notify", "@@ ops "}});
  auto saved = call("save_workflow", edit);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["name"], "Nightly");
  EXPECT_FALSE(saved->contains("suggests"));
  // Unlike "suggests" true, a "retries" of false is written out and kept.
  EXPECT_EQ((*saved)["retries"], false);
  EXPECT_EQ((*saved)["notify"], "ops");
  EXPECT_EQ((*saved)["trigger"], Json({{"sources", Json::array({"x"})}}));

  // An empty object removes the trigger, where null kept it, and an empty "notify" removes that
  // key. The name loses its outer blanks but keeps the one between its words.
  edit.update({{"name", "  Late run  "}, {"trigger", Json::object()}, {"notify", ""}});
  saved = call("save_workflow", edit);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["name"], "Late run");
  EXPECT_FALSE(saved->contains("trigger"));
  EXPECT_FALSE(saved->contains("notify"));
  // The command's answer has to match what was written to disk, so the window can show it without
  // reading the workflow again.
  EXPECT_EQ(Json::parse(file(1)), *saved);

  auto steps = call("save_workflow_steps",
                    {{"project", key}, {"id", 1}, {"steps", shell_steps("make a")}});
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ((*steps)["steps"], shell_steps("make a"));
  EXPECT_NE(log_text().find("workflow: steps of workflow 1 saved from the editor: 1"), std::string::npos);

  Json missing = save;
  // No workflow 7 was ever made. Saving to an unknown id gets the same sentence as a deleted one
  // and must not create the file, or an editor left open could bring a deleted workflow back.
  missing["id"] = 7;
  auto deleted = call("save_workflow", missing);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "This workflow has been deleted.");
  EXPECT_FALSE(fs::exists(flows / "7.json"));
}

TEST_F(WorkflowCommandsTest, RemovingWaitsForTheRunToEnd) {
  make("Nightly", shell_steps());
  // A run record is planted so that the removal below can be seen to take the run history along
  // with the definition.
  write_text(flows / "runs" / "1" / "1.json", "{}");
  Holder live;
  hold_lock(1, live.pid());
  auto refused = call("remove_workflow", {{"project", key}, {"id", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A running workflow cannot be deleted. Stop the run first.");
  EXPECT_TRUE(fs::exists(flows / "1.json"));

  // Ending the holder leaves the lock file in place with a dead pid in it. The removal then
  // succeeds, so what blocks it is a living holder and not the file itself.
  live.end();
  ASSERT_TRUE(call("remove_workflow", {{"project", key}, {"id", 1}}));
  EXPECT_FALSE(fs::exists(flows / "1.json"));
  EXPECT_FALSE(fs::exists(flows / "runs" / "1"));
  EXPECT_EQ(listing(), Json::array());
}

TEST_F(WorkflowCommandsTest, StopAndForceStopReachTheHolderAndItsStep) {
  make("Nightly", shell_steps());
  Json args = {{"project", key}, {"id", 1}};
  // With nothing running, both stops answer false instead of an error.
  EXPECT_EQ(call("stop_workflow", args).value(), false);
  EXPECT_EQ(call("force_stop_workflow", args).value(), false);

  auto definition = workflow::read_workflow_file(flows, 1);
  ASSERT_TRUE(definition);
  ASSERT_TRUE(workflow::create_waiting_run(flows, *definition, "button"));
  // One process plays both parts: its pid is in the lock as the runner and in the step group file
  // as the running step. That works because its pid is also its group id.
  Holder runner;
  hold_lock(1, runner.pid());
  workflow::write_step_group(flows, 1, runner.pid());

  EXPECT_EQ(call("stop_workflow", args).value(), true);
  EXPECT_TRUE(workflow::stop_requested(flows, 1));
  EXPECT_EQ(listing()[0]["lastOutcome"], "running");

  // A forced stop does not wait for the runner: it kills the step's group, removes the lock and
  // closes the open run. The outcome is "stopped", where a run whose holder merely vanished is
  // listed as "interrupted".
  EXPECT_EQ(call("force_stop_workflow", args).value(), true);
  EXPECT_TRUE(runner.ended_within(5s));  // the step's whole group was killed
  EXPECT_FALSE(fs::exists(workflow::run_lock_path(flows, 1)));
  Json list = listing();
  EXPECT_EQ(list[0]["running"], false);
  EXPECT_EQ(list[0]["lastOutcome"], "stopped");
}

TEST_F(WorkflowCommandsTest, RunsAreQueuedFromTheWindowAndFollowedToTheirEnd) {
  // A workflow without steps can be created, but not run. The refusal comes before anything is
  // written, so no run folder appears for it.
  make("Empty", Json::array());
  auto nothing = call("run_workflow", {{"project", key}, {"id", 1}});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "There is nothing to run. Add a step first.");
  EXPECT_FALSE(fs::exists(flows / "runs" / "1"));
  auto deleted = call("run_workflow", {{"project", key}, {"id", 9}});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "This workflow has been deleted.");

  make("Nightly", shell_steps("echo built > built.txt"));
  Json args = {{"project", key}, {"id", 2}};
  {
    Holder live;
    hold_lock(2, live.pid());
    auto busy = call("run_workflow", args);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "This workflow is already running.");
    live.end();  // its lock is now stale and is taken over
  }
  // The answer is null and comes when the run is queued, not when it ends, so the test has to poll
  // for the outcome.
  ASSERT_EQ(call("run_workflow", args).value(), Json(nullptr));
  EXPECT_NE(log_text().find(fmt::format("run 1 of 2 in {} queued immediately by button", flows.string())),
            std::string::npos);

  // The run's own thread carries it to its end and frees the lock.
  Json runs = runs_once_ended(2, 20s);
  // Just one run is listed, so the attempt refused as already running left no record.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["source"], "button");
  EXPECT_TRUE(runs[0].contains("ended"));
  // The record says "ended" a moment before the run's thread lets the lock go.
  auto freed = std::chrono::steady_clock::now() + 20s;
  // The loop leaves when the lock is free or after 20 seconds. The check after it tells the two
  // apart.
  while (workflow::run_lock_holder_alive(flows, 2) && std::chrono::steady_clock::now() < freed)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(workflow::run_lock_holder_alive(flows, 2));
  // The shell step ran in the project's folder.
  EXPECT_EQ(read_text(project.path() / "built.txt"), "built\n");
  EXPECT_EQ(runs[0]["steps"][0]["state"], "succeeded") << runs[0].dump();
  EXPECT_EQ(listing()[1]["lastOutcome"], "succeeded");
}

// A step names the companion by name, as the default workflows do: it is the program's own,
// found beside it, though no folder of the user's PATH holds it.
TEST_F(WorkflowCommandsTest, AShellStepFindsTheProgramsOwnCompanionByName) {
  // The narrowed PATH holds only system folders, so the shell can find the companion only if the
  // program adds its place itself. BRINDLEMOR_ZOR points to the built one for this test.
  testing::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  const std::string companion = testing::built_program("brindlemor-zor").string();
  testing::ScopedEnv zor{"BRINDLEMOR_ZOR", companion.c_str()};
  make("Tidy", shell_steps("brindlemor-zor --version > zor.txt"));
  ASSERT_EQ(call("run_workflow", {{"project", key}, {"id", 1}}).value(), Json(nullptr));
  Json runs = runs_once_ended(1, 20s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["steps"][0]["state"], "succeeded") << runs[0].dump();
  // Only the start of the output is compared, so a change of version number does not break the
  // test.
  EXPECT_EQ(read_text(project.path() / "zor.txt").rfind("brindlemor-zor ", 0), 0u) << read_text(project.path() / "zor.txt");
}

TEST_F(WorkflowCommandsTest, RunListsAreNewestFirstWithinTheirLimit) {
  make("Nightly", shell_steps());
  auto definition = workflow::read_workflow_file(flows, 1);
  ASSERT_TRUE(definition);
  // Makes 22 runs, two more than a list may hold, so that the cap shows. Each is given an end
  // time, since an open run without a living holder would be closed as interrupted when listed.
  for (int i = 0; i < 22; ++i) {
    auto run = workflow::create_waiting_run(flows, *definition, "routine");
    ASSERT_TRUE(run);
    run->ended = run->started + 1;
    run->extra.set("bot", Json("ops"));
    run->extra.set("trigger", Json("push to main"));
    run->extra.set("news", Json("2 commits"));
    ASSERT_TRUE(workflow::save_run(flows, *run));
  }
  // A null limit leaves the key out of the arguments, which tests the default rather than a null
  // value.
  auto runs_with = [&](Json limit) {
    Json args = {{"project", key}, {"id", 1}};
    if (!limit.is_null()) args["limit"] = limit;
    return call("workflow_runs", args).value();
  };
  // The limit is held between 1 and 20: 0 becomes 1, 50 becomes 20, and leaving it out also gives
  // 20. Of the 22 runs the list then holds 22 down to 3.
  EXPECT_EQ(runs_with(0).size(), 1u);
  EXPECT_EQ(runs_with(50).size(), 20u);
  Json all = runs_with(nullptr);
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all[0]["id"], 22);
  EXPECT_EQ(all[1]["id"], 21);
  // The wake keys leave the run's own keys and the bot and its trigger come last.
  EXPECT_FALSE(all[0].contains("news"));
  auto last = all[0].end();
  --last;
  EXPECT_EQ(last.key(), "trigger");
  EXPECT_EQ(all[0]["bot"], "ops");
  EXPECT_EQ(runs_with(nullptr).size(), 20u);
  // A workflow that does not exist has an empty run list; it is not refused.
  Json none = call("workflow_runs", {{"project", key}, {"id", 5}}).value();
  EXPECT_EQ(none, Json::array());
}

// The default workflows are written in the language of the time they are made; a switch
// of language in the settings leaves the files already written as they are, and only a
// project added later gets them in the new language.
TEST_F(WorkflowCommandsTest, DefaultWorkflowsKeepTheirNamesAcrossASwitchOfLanguage) {
  // The fixture sets BRINDLEMOR_LANGUAGE to "en". Both variables are given null here so that the
  // language setting decides.
  testing::ScopedEnv first("BRINDLEMOR_LANGUAGE", nullptr);
  testing::ScopedEnv second("BRINDLEMOR_LANG", nullptr);
  testing::ScopedEnv branch("BRINDLEMOR_WORK_BRANCH", "brindlemor");
  // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor. The
  // process language and the settings file would otherwise carry over into later tests.
  struct Forget {
    ~Forget() {
      system::set_process_language(std::nullopt);
      fs::remove(system::data_dir() / "settings.json");
    }
  } forget;
  ASSERT_EQ(std::system(fmt::format("git -C '{}' init -q", project.path().string()).c_str()), 0);
  const fs::path data = system::data_dir();
  // Pairs each name with its folder, or with an empty string where there is none, so the later
  // comparison covers names, folders and their order.
  auto names = [&]() {
    std::vector<std::pair<std::string, std::string>> out;
    auto listed = call("workflows", {{"project", key}});
    EXPECT_TRUE(listed) << listed.error();
    if (listed)
      for (const auto& w : *listed) out.emplace_back(w["name"].get<std::string>(), w.value("folder", ""));
    return out;
  };

  ASSERT_TRUE(call("app_setting_set_user", {{"name", "language"}, {"value", "ko"}}));
  auto made = bot::ensure_project_default_workflows(data, key, project.path());
  ASSERT_TRUE(made) << made.error();
  const auto korean = names();
  ASSERT_GE(korean.size(), 4u);
  EXPECT_NE(std::find(korean.begin(), korean.end(), std::pair<std::string, std::string>{"할 일 보드 정리", "이슈"}),
            korean.end());
  EXPECT_NE(std::find(korean.begin(), korean.end(),
                      std::pair<std::string, std::string>{"프로젝트 본질 강화 개발", "제품 개선"}),
            korean.end());

  // Back to English, and the program started again: its start-up pass renames nothing.
  ASSERT_TRUE(call("app_setting_set_user", {{"name", "language"}, {"value", "en"}}));
  // Collects the projects the start-up pass reports through its callback. The unchanged list shows
  // that the files were kept, and the missing key that the pass did not report this project
  // either.
  std::vector<std::string> told;
  bot::ensure_default_workflows_of_projects(data, [&](const std::string& project) { told.push_back(project); });
  EXPECT_EQ(names(), korean);
  EXPECT_EQ(std::find(told.begin(), told.end(), key), told.end()) << "the pass changed something";

  // A project added after the switch gets its defaults in English.
  testing::TempDir other{"bm-later"};
  ASSERT_EQ(std::system(fmt::format("git -C '{}' init -q", other.path().string()).c_str()), 0);
  auto other_hub = hub::hub_folder_name(other.path(), data, "");
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other.path()));
  // A project's key is the last part of its hub folder's path; the commands take this key and not
  // the path.
  const std::string other_key = other_hub.filename().string();
  ASSERT_TRUE(bot::ensure_project_default_workflows(data, other_key, other.path()));
  auto listed = call("workflows", {{"project", other_key}});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> english;
  for (const auto& w : *listed) english.push_back(w["name"].get<std::string>());
  EXPECT_NE(std::find(english.begin(), english.end(), "Tidy to do board"), english.end());
  EXPECT_NE(std::find(english.begin(), english.end(), "Strengthen project essence"), english.end());
  std::error_code ec;
  // The fixture clears only the workflows of its own project, so the second project's hub and
  // workflow folders are removed here.
  fs::remove_all(other_hub, ec);
  fs::remove_all(data / "workflows" / other_key, ec);
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

TEST_F(WorkflowCommandsTest, ATriggerIsSetListedAndCheckedNowAndItsWakeStartsARun) {
  // Keywords alone do not make a trigger; it also needs something to watch.
  auto refused = call("create_workflow", {{"project", key}, {"name", "Nothing"}, {"steps", Json::array()},
                                          {"trigger", {{"keywords", {"deploy"}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Trigger needs at least one source, ref, url or probe.");
  call("remove_workflow", {{"project", key}, {"id", 1}});

  // The probe prints "service down" and exits with 2, and the keyword "down" matches what it
  // prints. This gives the check below news to act on.
  Json trigger = {{"sources", {"probe", "docs"}}, {"probe", "echo service down; exit 2"}, {"keywords", {"down"}}};
  make("Restart", shell_steps("echo restarted > restarted.txt"), {{"trigger", trigger}});
  Json listed;
  for (const auto& entry : listing())
    if (entry["name"] == "Restart") listed = entry;
  ASSERT_TRUE(listed.is_object());
  // The summary does not follow the order given: "docs" comes before "probe" although the trigger
  // names "probe" first. The keywords come last.
  EXPECT_EQ(listed["triggerSummary"], "docs; probe; keywords down");
  EXPECT_EQ(listed["triggerPaused"], false);
  std::string watcher = listed["triggerWatcher"].get<std::string>();
  EXPECT_EQ(watcher, fmt::format("wf-{}", listed["id"].get<std::int64_t>()));
  EXPECT_FALSE(listed.contains("triggerLastAt")) << "it never looked";

  std::int64_t id = listed["id"].get<std::int64_t>();
  // Makes the watcher look at once instead of at its next turn. The outcome "workflow" says that
  // its news started a run, which is then awaited as any other.
  auto checked = call("trigger_workflow_watch", {{"project", key}, {"workflowId", id}});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, Json({{"held", false}, {"outcomes", {{{"name", watcher}, {"outcome", "workflow"}}}}}));

  Json runs = runs_once_ended(id, 30s);
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0]["source"], "trigger");
  EXPECT_EQ(runs[0]["bot"], watcher);
  EXPECT_EQ(read_text(project.path() / "restarted.txt"), "restarted\n");
  for (const auto& entry : listing()) {
    if (entry["id"] != id) continue;
    EXPECT_TRUE(entry.contains("triggerLastAt")) << entry.dump();
  }

  // The save does not send the trigger, only the pause. A paused trigger then counts as not
  // active, which is a different refusal from the one for a workflow that does not exist.
  auto paused = call("save_workflow", {{"project", key}, {"id", id}, {"name", "Restart"},
                                       {"steps", shell_steps("echo restarted > restarted.txt")}, {"triggerPaused", true}});
  ASSERT_TRUE(paused) << paused.error();
  auto none = call("trigger_workflow_watch", {{"project", key}, {"workflowId", id}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), fmt::format("Workflow {} has no active trigger.", id));
  auto missing = call("trigger_workflow_watch", {{"project", key}, {"workflowId", 99}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no workflow 99.");
}

// The news a trigger's watcher gathered while its workflow ran, as the window counts it.
TEST_F(WorkflowCommandsTest, ATriggersWaitingFollowUpLinesAreCounted) {
  Json made = make("Deploy", shell_steps(), {{"trigger", {{"sources", {"files"}}}}});
  const std::int64_t id = made["id"].get<std::int64_t>();
  const std::int64_t plain = make("Plain", shell_steps())["id"].get<std::int64_t>();
  // The same kind of file is given to a workflow without a trigger, which must not show a count.
  write_text(flows / "runs" / std::to_string(plain) / "follow-up.json", R"({"bot":"x","lines":["a"]})");
  const fs::path follow_up = flows / "runs" / std::to_string(id) / "follow-up.json";
  // Only text lines count, so the first case gives 2 and skips the number 3. An empty list, a
  // missing "lines" or "bot", an array at the top and text that is not JSON all leave the key out
  // rather than showing 0.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {R"({"bot":"wf-1","lines":["push to main","tag v2",3]})", 2},
      {R"({"bot":"wf-1","lines":[]})", std::nullopt},
      {R"({"bot":"wf-1"})", std::nullopt},
      {R"({"lines":["push to main"]})", std::nullopt},
      {R"(["push to main"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, lines] : cases) {
    write_text(follow_up, text);
    Json entries = listing();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
      if (entry["id"] != id) {
        EXPECT_FALSE(entry.contains("triggerFollowUpLines")) << "a workflow without a trigger";
        continue;
      }
      if (lines)
        EXPECT_EQ(entry["triggerFollowUpLines"], *lines) << text;
      else
        EXPECT_FALSE(entry.contains("triggerFollowUpLines")) << text;
    }
  }
}

// A request handed to a trigger's name (from a channel, an agent's bot tool, a mention)
// runs the workflow with the request as its news.
TEST_F(WorkflowCommandsTest, ARequestToATriggersNameRunsItsWorkflow) {
  install_trigger_starter();
  make("Restart", shell_steps("echo restarted > restarted.txt"), {{"trigger", {{"sources", {"docs"}}}}});
  Json listed = listing()[0];
  const std::int64_t id = listed["id"].get<std::int64_t>();
  const std::string watcher = listed["triggerWatcher"].get<std::string>();

  bot::DirectRequest request;
  request.bot = "@" + watcher;
  request.request = "restart the service";
  request.asker = "ana";
  request.via = bot::ReachVia::mcp;
  auto handed = bot::hand_request_to_bot(hub, system::data_dir(), request);
  // The starter is set for the whole process, so it is taken away before the assertions, one of
  // which could end the test early.
  bot::set_trigger_starter(nullptr);
  // The request counts as not handed over because no mission came of it, although the workflow did
  // run. The error text carries the run's number.
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error(), fmt::format("@{} is workflow #{}'s trigger: it ran as run 1, no mission.", watcher, id));

  Json runs = runs_once_ended(id, 30s);
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0]["source"], "trigger");
  EXPECT_EQ(read_text(project.path() / "restarted.txt"), "restarted\n");
  // The stored record is read because the window's run list leaves the news out.
  auto stored = workflow::read_workflow_run(*workflow::workflows_dir_in(system::data_dir(), key), id, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->extra.find("news")->get<std::string>(), fmt::format("@{} restart the service", watcher));
  EXPECT_EQ(stored->extra.find("asker")->get<std::string>(), "ana");
  EXPECT_EQ(stored->extra.find("trigger")->get<std::string>(), "mcp");
}

// The user's post that opens with a trigger's name wakes that workflow, with the post
// as the run's news; the post itself is stored and answered as any other.
TEST_F(WorkflowCommandsTest, APostOpeningWithATriggersNameRunsItsWorkflow) {
  install_trigger_starter();
  make("Restart", shell_steps("echo restarted > restarted.txt"), {{"trigger", {{"sources", {"docs"}}}}});
  Json listed = listing()[0];
  const std::int64_t id = listed["id"].get<std::int64_t>();
  const std::string watcher = listed["triggerWatcher"].get<std::string>();

  // The two blanks before the name check that a post still opens with it when only white space
  // comes first.
  auto posted = call("post_message", {{"project", key}, {"channel", "general"},
                                      {"text", fmt::format("  @{} restart the service", watcher)}});
  ASSERT_TRUE(posted) << posted.error();
  const std::uint64_t number = (*posted)["id"].get<std::uint64_t>();

  Json runs = runs_once_ended(id, 30s);
  bot::set_trigger_starter(nullptr);
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(read_text(project.path() / "restarted.txt"), "restarted\n");
  auto stored = workflow::read_workflow_run(*workflow::workflows_dir_in(system::data_dir(), key), id, 1);
  ASSERT_TRUE(stored);
  // The news names the post and its writer, and the trigger's name is taken out of the text. For
  // post 5 and watcher wf-1 it reads "[msg:#general/5] @wf-1 from Me: restart the service".
  EXPECT_EQ(stored->extra.find("news")->get<std::string>(),
            fmt::format("[msg:#general/{}] @{} from Me: restart the service", number, watcher));
  EXPECT_EQ(stored->extra.find("trigger")->get<std::string>(), fmt::format("msg:#general/{}", number));
  EXPECT_NE(log_text().find(fmt::format("workflow trigger {} of {} fired by @{} on msg:#general/{}: workflow {} run 1",
                                        watcher, key, watcher, number, id)),
            std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace bm::app::commands
