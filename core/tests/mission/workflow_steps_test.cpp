// Shell steps launched for real by the run driver: the login shell in the project
// folder with the run's environment and the vault's saved variables, stop and force
// stop of the whole process group, detached steps and their take-over after a restart,
// and follow-up suggestions filed on the project's board.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <thread>

#include "git/protected.h"
#include "hub/doc_store.h"
#include "hub/issue_store.h"
#include "mission/workflow_steps/step_command.h"
#include "mission/workflow_steps/step_launch.h"
#include "reliability/process.h"
#include "support/app_log.h"
#include "vault/vault_item.h"
#include "vault/vault_items.h"
#include "workflow/fixture.h"
#include "workflow/run_adoption.h"
#include "workflow_steps_fixture.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using test::shell_step;

// Runs small workflows through the run driver and judges them by the run record, the log and the
// files they leave. Most tests call started(), which returns once the run has ended; the two stop
// tests put it on a second thread and learn the process group from the step file meanwhile.
// Suggestions reads the board after each run, and StepCommands mostly looks at the built argument
// lists without launching them. The comma expression calls adopt_orphans while the program's
// globals are set up, before a test starts a process, so that reap_orphans can later collect what
// a step leaves behind.
[[maybe_unused]] const bool kOrphansComeHere = (workflow::test::adopt_orphans(), true);

class ShellSteps : public test::StepsFixture {
 protected:
  // Waits until the running step's process group is written, and gives it.
  pid_t running_group(std::int64_t workflow) {
    // For workflow 4 this is runs/4/step below the workflows folder; its text is the group's
    // number while the step runs.
    const fs::path file = context.workflows_dir / "runs" / std::to_string(workflow) / "step";
    // 500 rounds of 10 ms give the step about five seconds to appear.
    for (int i = 0; i < 500; ++i) {
      std::error_code error;
      // On failure file_size returns the largest value of its type, which is above zero, so the
      // error must be checked as well. An empty file counts as not yet written, since stoi would
      // throw on it.
      if (fs::file_size(file, error) > 0 && !error) return std::stoi(testing::read_text(file));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the step never started");
  }
  // Its members' ends are reaped here, as init would, so the group stops answering.
  bool group_gone(pid_t group) {
    // About one second in all: 100 rounds of 10 ms.
    for (int i = 0; i < 100; ++i) {
      workflow::test::reap_orphans();
      // Signal 0 delivers nothing and only asks whether the group, named by the negative number,
      // still has members. An ended process that nobody has waited for still counts as one, which
      // is why the reaping comes first in each round.
      if (::kill(-group, 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// Three steps cover the three outcomes: the first succeeds, the second exits with 3, and the third
// is skipped because of it. The form ${NAME-none} prints none only for an unset variable, so an
// empty one would show up as a difference.
TEST_F(ShellSteps, RunInTheProjectFolderUnderTheLoginShellWithTheRunsEnvironment) {
  auto w = workflow_of({shell_step("pwd; echo \"$0 $BM_LOGIN\"; "
                                   "echo \"$ZOR_WORKFLOW|$ZOR_WORKFLOW_RUN|$BRINDLEMOR_PROJECT|"
                                   "${ZOR_ROUTINE_WORKFLOW-none}|${BRINDLEMOR_AGENT-none}\""),
                        shell_step("echo failing >&2; exit 3"), shell_step("echo never")});
  auto run = started(w, "routine");
  EXPECT_EQ(run.steps[0].state, "succeeded");
  // pwd gives the folder with links resolved, while BRINDLEMOR_PROJECT keeps the path as it was
  // configured, so the two are compared in different forms. 4-1 is run 1 of workflow 4, and the
  // lone 4 is there because the source is "routine".
  EXPECT_EQ(run.steps[0].output, fmt::format("{}\n/bin/sh from-profile\nNightly|4-1|{}|4|none\n",
                                             fs::canonical(project).string(), project.string()));
  EXPECT_EQ(run.steps[1].state, "failed");
  EXPECT_EQ(run.steps[1].exit_code, 3);
  // The text was written to standard error, so this also shows that both streams end up in the
  // step's output.
  EXPECT_EQ(run.steps[1].output, "failing\n");
  EXPECT_EQ(run.steps[2].state, "skipped");
  EXPECT_EQ(workflow::run_status_word(run), "failed");

  // Only a source that is exactly "routine" names the routine's workflow.
  auto again = started(workflow_of({shell_step("echo ${ZOR_ROUTINE_WORKFLOW-none}")}), "routine later");
  EXPECT_EQ(again.steps[0].output, "none\n");
}

// A login profile that sets PATH afresh, as Debian's /etc/profile does, runs first; the
// runner's search path is then put back in front for shell steps, an agent step's check
// and the agent's program, attached or detached.
TEST_F(ShellSteps, TheRunnersSearchPathComesBackInFrontAfterAProfileResetsPath) {
  // Replaces the profile that SetUp wrote. Setting PATH without the old value throws away whatever
  // the runner had passed in.
  testing::write_file(fs::path(std::getenv("HOME")) / ".profile", "PATH=/usr/bin:/bin\nexport PATH\n");
  // The space and the apostrophe are deliberate: the search path has to survive the shell's
  // quoting.
  const fs::path tools = dir / "runner's tools";
  // printf repeats its format for each argument, so a 'b c' prints as a|b c| and a wrongly split
  // argument would show.
  testing::write_executable(tools / "bm-only-here", "#!/bin/sh\nprintf '%s|' \"$@\"; echo\n");
  // Exits with the number it is given, so one program serves both as a check that holds and as one
  // that does not.
  testing::write_executable(tools / "bm-only-check", "#!/bin/sh\necho \"check $1\"; exit \"$1\"\n");
  context.search_path = tools.string() + ":/usr/bin:/bin";
  // Stands in for the engine's real command line. The program has no folder in its name, so it is
  // found only if the tools folder is on PATH.
  context.agent_command = [](std::string_view, std::string_view task) {
    return std::optional<std::vector<std::string>>({"bm-only-here", "agent", std::string(task)});
  };
  auto skipped = test::agent_step("claude", "never");
  // An unless check that exits with 0 skips its step; the one below exits with 1 and lets its step
  // run.
  skipped.unless = "bm-only-check 0";
  auto ran = test::agent_step("claude", "it's $HOME; `x`");
  ran.unless = "bm-only-check 1";
  for (const bool detach : {false, true}) {
    SCOPED_TRACE(detach ? "detached" : "attached");
    context.detach = detach;
    auto run = started(workflow_of({shell_step("bm-only-here a 'b c' && echo \"$PATH\""), skipped, ran}));
    EXPECT_EQ(run.steps[0].state, "succeeded") << run.steps[0].output;
    // The runner's path is put before what the profile set and does not replace it, so
    // /usr/bin:/bin appears twice.
    EXPECT_EQ(run.steps[0].output, fmt::format("a|b c|\n{}:/usr/bin:/bin:/usr/bin:/bin\n", tools.string()));
    EXPECT_EQ(run.steps[1].state, "skipped") << run.steps[1].output;
    // The check's own output opens the step's output; only this beginning is pinned down.
    EXPECT_TRUE(run.steps[1].output.starts_with("check 0\n")) << run.steps[1].output;
    EXPECT_EQ(run.steps[2].state, "succeeded") << run.steps[2].output;
    EXPECT_TRUE(run.steps[2].output.starts_with("check 1\n")) << run.steps[2].output;
    // The quote, $HOME and backticks arrive unchanged, so no shell on the way has interpreted the
    // task.
    EXPECT_NE(run.steps[2].output.find("agent|it's $HOME; `x`"), std::string::npos) << run.steps[2].output;
  }
}

TEST_F(ShellSteps, AStepInARepositoryGetsItsWorkBranch) {
  // The branch variable is tested on a real repository; without git init the project is a plain
  // folder.
  ASSERT_EQ(std::system(fmt::format("cd '{}' && git init -q", project.string()).c_str()), 0);
  auto run = started(workflow_of({shell_step("echo \"$BRINDLEMOR_WORK_BRANCH\"")}));
  const std::string branch = git::project_work_branch(project);
  EXPECT_FALSE(branch.empty());
  EXPECT_EQ(run.steps[0].output, branch + "\n");
  // A branch already set in the runner's own environment wins over the one worked out from the
  // repository.
  testing::ScopedEnv given("BRINDLEMOR_WORK_BRANCH", "given-branch");
  EXPECT_EQ(started(workflow_of({shell_step("echo \"$BRINDLEMOR_WORK_BRANCH\"")})).steps[0].output, "given-branch\n");
}

TEST_F(ShellSteps, AStepThatCannotStartIsRecordedAsNotStarted) {
  // This folder is never created, so the step has nowhere to start.
  context.project_folder = dir / "gone";
  auto run = started(workflow_of({shell_step("true")}));
  EXPECT_EQ(run.steps[0].state, "failed");
  // The missing exit code is what tells a step that never started from one that ran and failed.
  EXPECT_FALSE(run.steps[0].exit_code);
  EXPECT_TRUE(run.steps[0].output.starts_with("The step could not be started: ")) << run.steps[0].output;
  EXPECT_TRUE(run.steps[0].output.ends_with(". Check that the project folder and the shell exist.\n"));
}

TEST_F(ShellSteps, SavedVariablesReachTheStepButOnlyTheirNamesTheLog) {
  auto item = vault::new_vault_item("env", "DEPLOY_TOKEN");
  item.password = "s3cret-value-91";
  // An item reaches only the projects it lists; the second item below names another folder and
  // must stay out of this run.
  item.projects = std::vector<std::string>{project.string()};
  ASSERT_TRUE(vault::save_vault_item(item));
  auto other = vault::new_vault_item("env", "OTHER_PROJECT_KEY");
  other.password = "elsewhere";
  other.projects = std::vector<std::string>{(dir / "elsewhere").string()};
  ASSERT_TRUE(vault::save_vault_item(other));

  LogSince log;
  auto run = started(workflow_of({shell_step("echo \"$DEPLOY_TOKEN ${OTHER_PROJECT_KEY-unset}\"")}));
  EXPECT_EQ(run.steps[0].output, "s3cret-value-91 unset\n");
  // The count is 1 although two items are saved: items of other projects are not counted or named.
  EXPECT_TRUE(log.has("step gets 1 saved variable(s): DEPLOY_TOKEN")) << log.text();
  EXPECT_FALSE(log.has("s3cret-value-91"));

  // A locked key store leaves the step without them.
  testing::TempDir lock_dir;
  testing::write_file(lock_dir / "locked", "");
  testing::ScopedEnv locked("BRINDLEMOR_KEYRING_LOCK_FILE", (lock_dir / "locked").c_str());
  auto without = started(workflow_of({shell_step("echo \"${DEPLOY_TOKEN-unset}\"")}));
  // The run goes on without the vault, and the variable is unset, not empty.
  EXPECT_EQ(without.steps[0].output, "unset\n");
}

TEST_F(ShellSteps, AStopEndsTheWholeProcessGroup) {
  // One sleep runs in the background and one in the foreground. Ending just the shell would leave
  // the background one alive, which group_gone would notice.
  auto w = workflow_of({shell_step("sleep 30 & sleep 30; echo after"), shell_step("echo later")});
  std::optional<workflow::Run> run;
  // Filled by the runner thread and read only after join, so it needs no lock.
  std::thread runner([&] { run = started(w); });
  // The stop is sent only once the group is known, so that there is a running step for it to
  // reach.
  const pid_t group = running_group(w.id);
  LogSince log;
  ASSERT_EQ(workflow::stop_workflow_run(context.workflows_dir, w.id), true);
  runner.join();
  ASSERT_TRUE(run);
  // 143 is 128 + 15, the shell convention for an end by SIGTERM.
  EXPECT_EQ(run->steps[0].exit_code, 143);
  EXPECT_EQ(run->steps[0].state, "failed");
  EXPECT_EQ(run->steps[1].state, "skipped");
  EXPECT_TRUE(run->stopped);
  EXPECT_EQ(workflow::run_status_word(*run), "stopped");
  EXPECT_TRUE(group_gone(group)) << "the background sleep went with the group";
  EXPECT_TRUE(log.has(fmt::format("stopping sleep 30 & sleep 30; echo after step of 4: asked process group {} to end",
                                  group)))
      << log.text();
}

TEST_F(ShellSteps, AForceStopKillsAStepThatIgnoresTheStop) {
  // Far longer than the test should take, so the kill has to come from the force stop and not from
  // a grace period running out.
  context.stop_grace = std::chrono::seconds(30);
  // An ignored signal stays ignored in the programs a shell starts, so the sleep shrugs off
  // SIGTERM too.
  auto w = workflow_of({shell_step("trap '' TERM; sleep 30; echo after")});
  std::optional<workflow::Run> run;
  std::thread runner([&] { run = started(w); });
  const pid_t group = running_group(w.id);
  ASSERT_EQ(workflow::force_stop_workflow_run(context.workflows_dir, w.id), true);
  runner.join();
  ASSERT_TRUE(run);
  // 137 is 128 + 9: the step was ended by SIGKILL, which cannot be ignored.
  EXPECT_EQ(run->steps[0].exit_code, 137);
  EXPECT_EQ(run->steps[0].state, "failed");
  EXPECT_TRUE(run->steps[0].output.ends_with("Force stopped.\n")) << run->steps[0].output;
  EXPECT_TRUE(group_gone(group));
}

// A detached step writes to files and not to a pipe. The driver must still return the same output
// and exit codes, and remove the files, the adoptable record and the step file afterwards.
TEST_F(ShellSteps, DetachedStepsWriteTheirFilesAndCleanThemUp) {
  context.detach = true;
  auto w = workflow_of({shell_step("echo one; echo two >&2; pwd"), shell_step("exit 4")});
  auto run = started(w);
  EXPECT_EQ(run.steps[0].output, fmt::format("one\ntwo\n{}\n", fs::canonical(project).string()));
  EXPECT_EQ(run.steps[0].exit_code, 0);
  EXPECT_EQ(run.steps[1].exit_code, 4);
  // The paths are derived from workflow, run and step position; 0 is the first step.
  const auto files = workflow::shell_step_output_paths(context.workflows_dir, w.id, run.id, 0);
  EXPECT_FALSE(fs::exists(files.out));
  EXPECT_FALSE(fs::exists(files.exit));
  EXPECT_FALSE(workflow::read_adoptable(context.workflows_dir, w.id));
  EXPECT_FALSE(fs::exists(context.workflows_dir / "runs" / "4" / "step"));

  // With the detach flag but no shell step in the slot, the step reads a pipe.
  workflow::Step lone = shell_step("echo piped");
  auto outcome = run_process_step(context, lone, w, 9, "button", std::nullopt, nullptr, true, std::nullopt);
  EXPECT_EQ(outcome.output, "piped\n");
  EXPECT_FALSE(fs::exists(workflow::shell_step_output_paths(context.workflows_dir, w.id, 9, 0).out));
}

TEST_F(ShellSteps, ADetachedStepLeftByAnEarlierProcessIsTakenOverAfterARestart) {
  // There is no program called build. If the driver launched this step again, the shell would
  // report "build: not found", which is checked for at the end.
  auto w = workflow_of({shell_step("build"), shell_step("echo next")});
  // The test plays the part of the restarted program, so it takes the lock and creates the run
  // record itself before driving the run.
  ASSERT_EQ(workflow::take_run_lock(context.workflows_dir, w.id), true);
  auto run = workflow::create_waiting_run(context.workflows_dir, w, "button");
  ASSERT_TRUE(run);
  // What the desktop program started before it went: the step in its own group,
  // writing its output and exit files through the wrapper.
  const auto files = workflow::shell_step_output_paths(context.workflows_dir, w.id, run->id, 0);
  reliability::ChildCommand command;
  command.program = "/bin/sh";
  // The script takes the two file names off its arguments and runs the rest, appending both
  // streams to the output file. The exit code goes to a .tmp file that is then renamed, so a
  // reader sees either no exit file or a complete one.
  command.args = {"-c",
                  "o=$1; e=$2; shift 2; \"$@\" >>\"$o\" 2>&1 </dev/null; c=$?; printf '%s\\n' \"$c\" >\"$e.tmp\" && "
                  "mv -f \"$e.tmp\" \"$e\"; exit \"$c\"",
                  "brindlemor-step", files.out.string(), files.exit.string(), "/bin/sh", "-c",
                  "echo early; sleep 1; echo late; exit 6"};
  command.stdout_mode = command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  ASSERT_TRUE(child) << child.error();
  child->owned = {};
  // This record is what leads the driver to the step: the run, step position 0, the process and
  // the two files to read.
  workflow::write_adoptable(context.workflows_dir, w.id,
                            workflow::Adoptable{run->id, 0, child->pid, files.out.string(), files.exit.string()});
  // Waits up to two seconds for the output file, which the wrapper opens just before the step's
  // command starts. The sleep in that command then leaves time to take it over while it runs.
  for (int i = 0; i < 200 && !fs::exists(files.out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::atomic<bool> reaping{true};
  // Collects ended processes every 10 ms while the driver waits; otherwise the finished step would
  // linger unreaped and its group would keep answering.
  std::thread reaper([&] {
    while (reaping) {
      workflow::test::reap_orphans();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  // The resumption after a restart drives the run under the lock it took.
  LogSince log;
  auto ended = workflow::drive_workflow_run(context, w, "button", workflow::run_label(w, context.workflows_dir), *run);
  // Must come before the join, since the reaper loops until the flag falls.
  reaping = false;
  reaper.join();
  ASSERT_TRUE(ended) << ended.error();
  // "early" was written before the take-over and "late" after it, so the output file is read from
  // its beginning.
  EXPECT_EQ(ended->steps[0].output, "early\nlate\n");
  EXPECT_EQ(ended->steps[0].exit_code, 6);
  EXPECT_EQ(ended->steps[0].state, "failed");
  EXPECT_EQ(ended->steps[1].state, "skipped");
  EXPECT_TRUE(log.has("took over shell step 1 still running as process group")) << log.text();
  EXPECT_FALSE(log.has("build: not found")) << "not started a second time";
  EXPECT_FALSE(workflow::read_adoptable(context.workflows_dir, w.id)) << "the record goes with the step";
}

// Follow-up suggestions: a BRINDLEMOR-NEXT: line of a step becomes a ticket.
class Suggestions : public test::StepsFixture {
 protected:
  // The title is placed inside single quotes in the shell command, so it must not contain an
  // apostrophe. The line echoed after the proposal becomes the ticket's reason.
  workflow::Workflow suggesting(std::string title, std::int64_t id = 4) {
    auto w = workflow_of({shell_step(fmt::format("echo done; echo 'BRINDLEMOR-NEXT: {}'; echo 'Because it is due.'",
                                                 title))});
    w.id = id;
    w.suggests = true;
    return w;
  }
  // Counts only tickets whose single label is exactly "Suggested"; extra labels or other capitals
  // leave a ticket out.
  std::vector<hub::Issue> suggested() {
    std::vector<hub::Issue> found;
    for (auto& issue : hub::read_issue_records(hub))
      if (issue.labels && issue.labels->size() == 1 && issue.labels->front() == "Suggested") found.push_back(issue);
    return found;
  }
};

TEST_F(Suggestions, AProposalBecomesOneTicketThatLaterRunsKeepOrRewrite) {
  LogSince log;
  auto first = started(suggesting("Add release notes"), "routine");
  EXPECT_EQ(first.steps[0].output, "done\n") << "the proposal is taken out of the output";
  auto issues = suggested();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].title, "Add release notes");
  EXPECT_EQ(issues[0].status, "todo");
  // The closing sentence depends on the source: a routine's run is named as such, while the button
  // run further down gives "after a run".
  EXPECT_EQ(issues[0].body, "Because it is due.\n\nSuggested after the routine's run of workflow 'Nightly'.");
  ASSERT_TRUE(issues[0].extra.find("fromWorkflow"));
  EXPECT_EQ(*issues[0].extra.find("fromWorkflow"), 4);
  const Json* ticket = first.extra.find("ticket");
  ASSERT_TRUE(ticket);
  EXPECT_EQ((*ticket)["id"], issues[0].id);
  // The record on disk equals the returned one, ticket included, so the ticket was saved with the
  // run before started() returned.
  EXPECT_EQ(*workflow::read_workflow_run(context.workflows_dir, 4, first.id), first);
  EXPECT_TRUE(log.has(fmt::format("#{} suggested after run 1 of workflow 4", issues[0].id))) << log.text();

  // The same title again leaves the waiting ticket as it is, and the log names the later run.
  auto second = started(suggesting("Add release notes"), "routine");
  EXPECT_TRUE(log.has(fmt::format("#{} suggestion of workflow 4 kept: run 2 of workflow 4 recommended the same",
                                  issues[0].id)));
  EXPECT_TRUE(second.extra.find("ticket"));
  // A different title from the same workflow replaces title and body of its waiting ticket.
  started(suggesting("Write the changelog"), "button");
  issues = suggested();
  ASSERT_EQ(issues.size(), 1u) << "rewritten, not a second ticket";
  EXPECT_EQ(issues[0].title, "Write the changelog");
  EXPECT_EQ(issues[0].body, "Because it is due.\n\nSuggested after a run of workflow 'Nightly'.");
}

TEST_F(Suggestions, AtMostFiveWaitAndFailedOrSilentRunsLeaveNone) {
  // Five waiting suggestions of other workflows, one labelled by hand in capitals.
  for (int i = 0; i < 5; ++i) {
    auto issue = hub::create_issue(hub, fmt::format("Idea {}", i), "", "Me");
    ASSERT_TRUE(issue);
    issue->labels = std::vector<std::string>{i == 0 ? "SUGGESTED" : "Suggested"};
    // The tickets belong to workflows 90 to 94. One from workflow 4 would be rewritten by its next
    // run and never reach the limit.
    issue->extra.set("fromWorkflow", 90 + i);
    ASSERT_TRUE(hub::write_issue(hub, *issue));
  }
  LogSince log;
  auto run = started(suggesting("One more"));
  EXPECT_FALSE(run.extra.find("ticket"));
  EXPECT_EQ(hub::read_issue_records(hub).size(), 5u);
  // Five are counted only if SUGGESTED is matched regardless of capitals; with four there would
  // have been room for the new ticket.
  EXPECT_TRUE(log.has("no suggestion after run 1 of workflow 4: 5 suggestions already wait in to do (at most 5)"))
      << log.text();

  // The first step prints a proposal and succeeds, but the added step fails the run, and the
  // outcome of the whole run decides. The board is still full here, so the logged reason is what
  // tells these cases apart.
  auto failing = suggesting("Broken", 6);
  failing.steps.push_back(shell_step("exit 1"));
  started(failing);
  EXPECT_TRUE(log.has("no suggestion after run 1 of workflow 6: it failed"));
  auto off = suggesting("Quiet", 7);
  off.suggests = false;
  started(off);
  EXPECT_TRUE(log.has("no suggestion after run 1 of workflow 7: suggestions are off for it"));
  EXPECT_EQ(hub::read_issue_records(hub).size(), 5u);
}

// The command lines themselves, as the agent tool would be started with them.
class StepCommands : public test::StepsFixture {
 protected:
  // The task as the engine's program gets it: claude's last argument.
  std::string task_of(const workflow::Step& step) {
    auto built = build_step_command(context, step, workflow_of({step}), 1, "button", nullptr, {});
    if (!built) throw std::runtime_error("no command");
    return built->argv.back();
  }
};

TEST_F(StepCommands, LinkedDocumentsShareTheirBudgetAndLongOnesAreCut) {
  // Each document is 8000 copies of its own letter, so the task text shows which ones were
  // included.
  for (const char* name : {"A", "B", "C", "D"}) ASSERT_TRUE(hub::write_doc(hub, name, std::string(8000, *name), ""));
  LogSince log;
  // Three documents of 8000 characters use up the shared budget, and the fourth is dropped whole,
  // heading included.
  const std::string all = task_of(test::agent_step("claude", "Read [[A]] [[B]] [[C]] [[D]]"));
  EXPECT_NE(all.find("--- C ---\n" + std::string(8000, 'C')), std::string::npos);
  EXPECT_EQ(all.find("--- D ---"), std::string::npos) << "the budget was spent on three";
  EXPECT_TRUE(log.has("3 linked document(s) handed to a workflow agent step"));

  ASSERT_TRUE(hub::write_doc(hub, "Long", std::string(10000, 'L'), ""));
  const std::string cut = task_of(test::agent_step("claude", "Read [[Long]]"));
  // Of 10000 characters the first 8000 stay, followed by a note that tells the agent how to get
  // the rest.
  EXPECT_TRUE(cut.ends_with("--- Long ---\n" + std::string(8000, 'L') + "\n…(cut: read the rest with doc_read)"))
      << cut.substr(cut.size() - 80);
  // A blank name and an unclosed bracket are not links: the prompt passes through unchanged.
  EXPECT_EQ(task_of(test::agent_step("claude", "Nothing in [[ ]] or [[Long")), "Nothing in [[ ]] or [[Long");
}

TEST_F(StepCommands, TheAgentWrapperTakesOnlyAKnownShellAndShellStepsTheUsersOwn) {
  context.shell = "/usr/bin/fish";
  auto agent = build_step_command(context, test::agent_step("claude", "Go"), workflow_of({}), 1, "button", nullptr, {});
  ASSERT_TRUE(agent);
  // Guards the slice below, which would run past the end of a shorter list.
  ASSERT_GE(agent->argv.size(), 6u);
  // The runner's search path comes from the step's environment, never from the script text.
  const std::string keep =
      "[ -z \"${BRINDLEMOR_STEP_PATH:-}\" ] || PATH=\"$BRINDLEMOR_STEP_PATH${PATH:+:$PATH}\"; export PATH; ";
  // With -c, the word after the script becomes $0 and the rest "$@", so exec replaces the shell
  // with claude and its arguments. In the script, ${PATH:+:$PATH} adds the colon only when PATH
  // has a value, because an empty entry would mean the current folder.
  EXPECT_EQ((std::vector<std::string>(agent->argv.begin(), agent->argv.begin() + 6)),
            (std::vector<std::string>{"/bin/sh", "-l", "-c", keep + "exec \"$@\"", "brindlemor-workflow", "claude"}));
  // fish reads the command in its own language: nothing is put before it.
  auto shell = build_step_command(context, shell_step("make"), workflow_of({}), 1, "button", nullptr, {});
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->argv, (std::vector<std::string>{"/usr/bin/fish", "-l", "-c", "make"}));
  context.shell = "/bin/bash";
  agent = build_step_command(context, test::agent_step("claude", "Go"), workflow_of({}), 1, "button", nullptr, {});
  EXPECT_EQ(agent->argv.front(), "/bin/bash");
  shell = build_step_command(context, shell_step("make"), workflow_of({}), 1, "button", nullptr, {});
  // bash understands the path line, so here it stands before the user's command, unlike with fish.
  EXPECT_EQ(shell->argv, (std::vector<std::string>{"/bin/bash", "-l", "-c", keep + "make"}));
  // An unknown engine yields no command, and neither does a step kind other than shell or agent,
  // such as the bot below.
  EXPECT_FALSE(build_step_command(context, test::agent_step("nope", "Go"), workflow_of({}), 1, "button", nullptr, {}));
  workflow::Step bot;
  bot.kind = "bot";
  EXPECT_FALSE(build_step_command(context, bot, workflow_of({}), 1, "button", nullptr, {}));
}

// The same refusal seen from a whole run: no command means a failed step with no exit code and a
// message for the user.
TEST_F(StepCommands, AnAgentWithNoWayToRunEndsItsStepUnstarted) {
  auto run = started(workflow_of({test::agent_step("nope", "Go")}));
  EXPECT_EQ(run.steps[0].state, "failed");
  EXPECT_FALSE(run.steps[0].exit_code);
  EXPECT_EQ(run.steps[0].output, "There is no way to run this agent. Make the step again.\n");
}

}  // namespace
}  // namespace bm::mission
