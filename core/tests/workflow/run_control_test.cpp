// The run lock held by a real second process, the token, stop and force stop, and the
// take-over of a run whose runner was killed.
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "reliability/process.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "fixture.h"
#include "workflow/run_adoption.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::read_existing;
using bm::testing::write_file;

// A second process that runs `work`, tells the parent one byte of its outcome, and then
// waits to be killed, as a runner of a workflow would go on running.
class SecondProcess {
 public:
  // Returns once the child has reported, so what work did, such as taking a lock, is done before
  // the test goes on. The pipe carries that one byte.
  explicit SecondProcess(const std::function<char()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      char outcome = work();
      (void)!::write(fds[1], &outcome, 1);
      // The child stays here until it is killed and never returns into the test, where it would
      // run the parent's checks a second time.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // If the child dies before it writes, the read meets the end of the pipe, as the parent has
    // closed its own writing end. The outcome is then a question mark.
    if (::read(fds[0], &m_outcome, 1) != 1) m_outcome = '?';
    ::close(fds[0]);
  }
  // A test that stops early at a failed ASSERT still leaves no child behind.
  ~SecondProcess() { kill(); }
  char outcome() const { return m_outcome; }
  pid_t pid() const { return m_pid; }
  // SIGKILL, as a crash or a killed app would end it; reaped so that it is gone.
  void kill() {
    // Makes a second call do nothing. The reset to -1 below relies on this check, since kill with
    // -1 would signal every process this user may signal.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  char m_outcome = 0;
};

// The routine is none, so these workflows have no times of their own. The tests set the steps'
// states themselves.
Workflow shell_workflow(std::int64_t id, std::size_t steps) {
  Workflow workflow;
  workflow.id = id;
  workflow.name = "Build";
  workflow.routine.kind = "none";
  for (std::size_t i = 0; i < steps; ++i) {
    Step step;
    step.kind = "shell";
    step.command = "make";
    workflow.steps.push_back(step);
  }
  return workflow;
}

// The log lines name a workflow by its number and this folder's last part, which is why
// gamma-0000000c returns in the expected texts.
fs::path project_dir(const testing::TempDir& dir) { return dir / "gamma-0000000c"; }

// Runs while the program starts, before main, so the setting is in place before a test forks. The
// comma expression only gives the call a value to initialise the constant with.
[[maybe_unused]] const bool kOrphansComeHere = (test::adopt_orphans(), true);

// Waits up to two seconds for a process group to end, reaping what it leaves.
bool group_ends(pid_t group) {
  for (int i = 0; i < 100; ++i) {
    // Reaping comes first, because an ended but unreaped process still belongs to its group and
    // would keep signal 0 succeeding.
    test::reap_orphans();
    // A negative number addresses the whole group, and signal 0 only asks whether a member is
    // left.
    if (::kill(-group, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(RunLock, OneRunPerWorkflowIsHeldByALiveProcess) {
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  SecondProcess holder([&] {
    auto taken = take_run_lock(workflows, 3);
    // There are two layers: the outer result says whether the attempt worked, the inner value
    // whether the lock was won.
    return taken && *taken ? '1' : '0';
  });
  ASSERT_EQ(holder.outcome(), '1');
  EXPECT_EQ(read_existing(run_lock_path(workflows, 3)), std::to_string(holder.pid()));
  auto token = read_run_token(workflows, 3);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((runs_dir(workflows, 3) / "token").c_str(), &st), 0);
  // Only the owner may read or write the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = take_run_lock(workflows, 3);
  // Losing to a live holder is an ordinary answer of false, not an error.
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a live holder keeps the lock";
  EXPECT_TRUE(run_lock_holder_alive(workflows, 3));
  EXPECT_TRUE(run_token_matches(workflows, 3, *token));
  // This process is not the holder. The call still succeeds, but the lock must stay.
  ASSERT_TRUE(release_run_lock(workflows, 3));
  EXPECT_TRUE(fs::exists(run_lock_path(workflows, 3))) << "only the holder releases its lock";
  auto other = take_run_lock(workflows, 4);
  ASSERT_TRUE(other && *other) << "another workflow has a lock of its own";

  LogSince log;
  // Kept now, because kill() resets the pid and the log line below names the old holder.
  const pid_t gone = holder.pid();
  holder.kill();
  EXPECT_FALSE(run_token_matches(workflows, 3, *token)) << "the token of a dead holder proves nothing";
  // The lock file is still there. What frees it is that the process it names is gone.
  auto taken = take_run_lock(workflows, 3);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  EXPECT_EQ(log.count(fmt::format("workflow: lock of 3 in gamma-0000000c was left by process {}, which is gone: released",
                                  gone)),
            1u)
      << log.text();
  EXPECT_EQ(read_existing(run_lock_path(workflows, 3)), std::to_string(::getpid()));
  auto fresh = read_run_token(workflows, 3);
  ASSERT_TRUE(fresh);
  // Each of the two holders got a token of its own, so the dead one's cannot pass for the new
  // one's.
  EXPECT_NE(*fresh, *token);
  for (const auto& entry : fs::directory_iterator(runs_dir(workflows, 3)))
    EXPECT_FALSE(entry.path().filename().string().starts_with("lock.")) << "no temporary lock is left";

  ASSERT_TRUE(release_run_lock(workflows, 3));
  EXPECT_FALSE(fs::exists(run_lock_path(workflows, 3)));
  EXPECT_FALSE(fs::exists(runs_dir(workflows, 3) / "token"));
}

TEST(RunLock, ATakerKilledMidwayLeavesNoLockFileForTheNextRun) {
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  // Made here so that lock_temps has a folder to list, as the iterator throws on a missing one.
  fs::create_directories(runs_dir(workflows, 5));
  auto lock_temps = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(runs_dir(workflows, 5)))
      if (entry.path().filename().string().starts_with("lock.")) names.push_back(entry.path().filename().string());
    return names;
  };
  // The taker dies on its first byte written: its temporary lock is made, the lock is not.
  int status = bm::testing::killed_child_status(true, [&] { (void)take_run_lock(workflows, 5); });
  ASSERT_TRUE(WIFSIGNALED(status));
  // This is what the dead taker left: its temporary file, whose name starts with lock and a dot.
  ASSERT_EQ(lock_temps().size(), 1u);
  EXPECT_FALSE(fs::exists(run_lock_path(workflows, 5)));
  // A live process's temporary is its own business.
  SecondProcess live([&] {
    // The number in the middle of the name is the writer's pid, which is how a later taker tells a
    // leftover from a file still in use. Here getpid gives the child's pid.
    write_file(runs_dir(workflows, 5) / fmt::format("lock.{}.1", ::getpid()), "");
    return '1';
  });
  ASSERT_EQ(live.outcome(), '1');
  const std::string kept = fmt::format("lock.{}.1", live.pid());

  LogSince log;
  auto taken = take_run_lock(workflows, 5);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  // The dead taker's file is swept and the live process's file stays.
  EXPECT_EQ(lock_temps(), std::vector<std::string>{kept});
  EXPECT_TRUE(log.has("workflow: removed 1 lock file(s) of 5 in gamma-0000000c left by processes that are gone"))
      << log.text();
  // Released first, because a cleanup leaves a workflow alone while a live process holds its lock.
  ASSERT_TRUE(release_run_lock(workflows, 5));
  live.kill();
  // The restarted app's cleanup sweeps it too, once its writer is gone.
  ASSERT_TRUE(cleanup_abandoned_run(workflows, 5));
  // The name kept above is gone as well, since the process in it has now ended.
  EXPECT_TRUE(lock_temps().empty());
}

TEST(RunLock, ARunKilledButNotYetReapedRefusesNoNextRun) {
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  SecondProcess runner([&] {
    auto taken = take_run_lock(workflows, 6);
    bool started = taken && *taken && create_waiting_run(workflows, shell_workflow(6, 1), "button").has_value();
    return started ? '1' : '0';
  });
  ASSERT_EQ(runner.outcome(), '1');
  // Uses the system call and not runner.kill(), which would also reap the process and so end the
  // state this test needs.
  ASSERT_EQ(::kill(runner.pid(), SIGKILL), 0);
  // Waited for without reaping: the runner is a zombie, as it is until its parent looks.
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the process to be reaped later.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(runner.pid()), &info, WEXITED | WNOWAIT), 0);
  // A zombie still answers signal 0, so that question alone would call it alive and block the next
  // run.
  EXPECT_FALSE(process_alive(runner.pid()));
  EXPECT_FALSE(run_lock_holder_alive(workflows, 6));

  auto taken = take_run_lock(workflows, 6);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken) << "the next run starts at once";
  // The lock is already held by this process at this point. Settling then closes the one record
  // that the killed runner left open.
  auto settled = settle_orphaned_run(workflows, 6, false);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, 1u);
  EXPECT_TRUE(read_workflow_run(workflows, 6, 1)->ended) << "the killed run's record is closed";
  ASSERT_TRUE(release_run_lock(workflows, 6));
  EXPECT_TRUE(process_alive(::getpid()));
  // The signal changes nothing on a zombie; the wait inside kill() is what finally reaps it.
  runner.kill();
}

TEST(RunLock, TheLockFileIsReadAsASignedNumber) {
  testing::TempDir dir;
  struct {
    const char* text;
    std::optional<std::int64_t> pid;
    bool alive;
  } cases[] = {
      {" 1234 \n", 1234, false}, {"+7", 7, false},       {"-5", -5, false}, {"abc", std::nullopt, false},
      {"", std::nullopt, false}, {"12x", std::nullopt, false}, {"0", 0, false},
  };
  for (const auto& c : cases) {
    // Space around the number and a sign are accepted, but anything else beside the digits makes
    // the whole text unreadable, as in 12x.
    write_file(run_lock_path(dir.path(), 1), c.text);
    EXPECT_EQ(read_run_lock_pid(dir.path(), 1), c.pid) << c.text;
  }
  write_file(run_lock_path(dir.path(), 1), std::to_string(::getpid()));
  EXPECT_TRUE(run_lock_holder_alive(dir.path(), 1));
  // The number is read but does not count as alive. Passed on to kill, -5 would ask about process
  // group 5.
  write_file(run_lock_path(dir.path(), 1), "-5");
  EXPECT_FALSE(run_lock_holder_alive(dir.path(), 1));
  // Signalling init as an ordinary user is refused for lack of permission, and that refusal still
  // shows that the process exists.
  EXPECT_TRUE(process_alive(1)) << "a process of another user (here init) counts as alive";
}

TEST(RunLock, TokensMatchOnlyWhole) {
  testing::TempDir dir;
  const std::string token(64, 'a');
  // The lock has to name a live process, here the test itself, since a token does not match once
  // its holder is dead.
  write_file(run_lock_path(dir.path(), 2), std::to_string(::getpid()));
  write_file(runs_dir(dir.path(), 2) / "token", token);
  EXPECT_TRUE(run_token_matches(dir.path(), 2, token));
  // One character short, one too many, and the right length with a different last character: each
  // must fail.
  EXPECT_FALSE(run_token_matches(dir.path(), 2, std::string(63, 'a')));
  EXPECT_FALSE(run_token_matches(dir.path(), 2, std::string(65, 'a')));
  EXPECT_FALSE(run_token_matches(dir.path(), 2, std::string(63, 'a') + "b"));
  write_file(runs_dir(dir.path(), 2) / "token", token + "\n");
  EXPECT_FALSE(run_token_matches(dir.path(), 2, token)) << "a line end after the token spoils it";
}

TEST(RunStop, AStopOfAWorkflowNobodyRunsIsIgnored) {
  // The refusal further down is compared word for word, so the language is fixed.
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  LogSince log;
  auto stopped = stop_workflow_run(workflows, 5);
  ASSERT_TRUE(stopped);
  // Nothing to stop is reported as false and not as an error.
  EXPECT_FALSE(*stopped);
  auto forced = force_stop_workflow_run(workflows, 5);
  ASSERT_TRUE(forced);
  EXPECT_FALSE(*forced);
  // Neither of the ignored calls may leave a marker behind.
  EXPECT_FALSE(stop_requested(workflows, 5));
  EXPECT_EQ(log.count("workflow: stop of 5 in gamma-0000000c ignored: not running"), 1u);
  EXPECT_EQ(log.count("workflow: force stop of 5 in gamma-0000000c ignored: not running"), 1u);

  // A lock file that names this process is enough to make the workflow look running; there is no
  // real run here.
  write_file(run_lock_path(workflows, 5), std::to_string(::getpid()));
  stopped = stop_workflow_run(workflows, 5);
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_TRUE(stop_requested(workflows, 5));
  // A plain stop sets its own marker only. A force stop, tested below, sets both.
  EXPECT_FALSE(force_requested(workflows, 5));
  EXPECT_EQ(log.count("workflow: stop of 5 in gamma-0000000c requested"), 1u);
  clear_stop_requests(workflows, 5);
  EXPECT_FALSE(stop_requested(workflows, 5));

  // A runs folder that is a file: the marker cannot be written.
  auto blocked = dir / "delta-0000000d";
  // The lock names a live process, so the call gets past the check for a running workflow and
  // fails only at the marker.
  write_file(blocked / "runs" / "5" / "lock", std::to_string(::getpid()));
  fs::create_directories(blocked / "runs" / "5" / "stop" / "x");
  // `stop` as a folder opens for writing with an error.
  auto refused = stop_workflow_run(blocked, 5);
  // An error and not false: the workflow does run, but the stop could not be recorded.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The run could not be stopped. Try again.");
}

// A process group of its own that sleeps; its leader's id is the group's.
reliability::RunningChild sleeping_group() {
  // Sleeps long enough to outlast the checks and would end by itself after thirty seconds.
  reliability::ChildCommand command;
  command.program = "/bin/sleep";
  command.args = {"30"};
  command.stdout_mode = command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// The group leader is a child of this program, so after its death it stays a zombie until it is
// waited for.
void reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(RunStop, OnlyASignallableStepGroupIsKilled) {
  testing::TempDir dir;
  // A wrong number here would be costly: negated for a group kill, 1 means every process in reach
  // and 0 the caller's own group. The last text is one above the largest 32-bit pid. The test's
  // own pid is refused as well.
  for (const std::string& text : std::vector<std::string>{"1", "0", "-3", std::to_string(::getpid()), "junk", "2147483648"}) {
    write_file(runs_dir(dir.path(), 1) / "step", text);
    EXPECT_EQ(kill_step_process_group(dir.path(), 1), "no step process") << text;
  }
  EXPECT_EQ(kill_step_process_group(dir.path(), 9), "no step process") << "no step file";
  auto child = sleeping_group();
  write_step_group(dir.path(), 1, child.pid);
  EXPECT_EQ(read_existing(runs_dir(dir.path(), 1) / "step"), std::to_string(child.pid));
  EXPECT_EQ(kill_step_process_group(dir.path(), 1), fmt::format("killed process group {}", child.pid));
  // Reaped here, since the kill only ends the process.
  reap(child.pid);
  ASSERT_TRUE(remove_step_file(dir.path(), 1));
  EXPECT_FALSE(fs::exists(runs_dir(dir.path(), 1) / "step"));
}

TEST(RunStop, AForceStopKillsTheStepClosesTheRunAndFreesTheLock) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  // Started by the test and not by the runner, so that this process is its parent and can reap it.
  auto step = sleeping_group();
  SecondProcess runner([&] {
    auto taken = take_run_lock(workflows, 6);
    auto run = create_waiting_run(workflows, shell_workflow(6, 3), "button");
    if (!taken || !*taken || !run) return '0';
    // One step done, one running and one still waiting, so that each of the three outcomes of a
    // force stop shows in one run.
    run->steps[0].state = "succeeded";
    run->steps[1].state = "running";
    run->steps[1].output = "building";
    write_step_group(workflows, 6, step.pid);
    return save_run(workflows, *run) ? '1' : '0';
  });
  ASSERT_EQ(runner.outcome(), '1');

  LogSince log;
  // Called from this process, which is not the holder of the lock: a force stop does not need the
  // runner's help.
  auto forced = force_stop_workflow_run(workflows, 6);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_TRUE(*forced);
  // Must come before the group is checked, or the dead leader would still count as a member.
  reap(step.pid);
  EXPECT_TRUE(group_ends(step.pid)) << "the step's whole group is gone";
  EXPECT_TRUE(stop_requested(workflows, 6));
  // Both markers stay after the run is closed, while the lock, token and step files are removed.
  EXPECT_TRUE(force_requested(workflows, 6));
  EXPECT_FALSE(fs::exists(run_lock_path(workflows, 6)));
  EXPECT_FALSE(fs::exists(runs_dir(workflows, 6) / "token"));
  EXPECT_FALSE(fs::exists(runs_dir(workflows, 6) / "step"));
  auto run = read_workflow_run(workflows, 6, 1);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->ended);
  EXPECT_TRUE(run->stopped);
  // A run someone stopped is finished for good. The interrupted mark is for runs that something
  // will go on with.
  EXPECT_FALSE(run->extra.contains("interrupted"));
  EXPECT_EQ(run_status_word(*run), "stopped");
  EXPECT_EQ(run->steps[0].state, "succeeded");
  EXPECT_EQ(run->steps[1].state, "failed");
  // The output had no line end, so one is put in before the note.
  EXPECT_EQ(run->steps[1].output, "building\nForce stopped.\n");
  EXPECT_EQ(run->steps[2].state, "skipped");
  EXPECT_EQ(log.count(fmt::format("workflow: force stop of 6 in gamma-0000000c: killed process group {}, 1 open "
                                  "run(s) closed, lock of process {} released",
                                  step.pid, runner.pid())),
            1u)
      << log.text();
  EXPECT_EQ(log.count("workflow: run 1 of 6 in gamma-0000000c closed: force stopped"), 1u);

  // The lock is free at once, though the old runner never reacted.
  auto taken = take_run_lock(workflows, 6);
  // The old runner is still alive here, yet the lock can be taken, because force stop removed the
  // file.
  ASSERT_TRUE(taken && *taken);
}

TEST(RunStop, AForceStopWithoutAStepStillClosesTheRuns) {
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  // The lock names the test itself, which lives on: a force stop kills the step's group and not
  // the process holding the lock.
  write_file(run_lock_path(workflows, 2), std::to_string(::getpid()));
  auto run = create_waiting_run(workflows, shell_workflow(2, 1), "bot");
  ASSERT_TRUE(run);
  LogSince log;
  auto forced = force_stop_workflow_run(workflows, 2);
  ASSERT_TRUE(forced && *forced);
  EXPECT_TRUE(log.has("force stop of 2 in gamma-0000000c: no step process, 1 open run(s) closed"));
  // The step had not begun, so it is skipped and gets no failure.
  EXPECT_EQ(read_workflow_run(workflows, 2, 1)->steps[0].state, "skipped");
}

TEST(ForceStoppedNote, IsAppendedOnce) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  EXPECT_EQ(append_force_stopped_note(""), "Force stopped.\n");
  EXPECT_EQ(append_force_stopped_note("out"), "out\nForce stopped.\n");
  EXPECT_EQ(append_force_stopped_note("out\n"), "out\nForce stopped.\n");
  // An output that already ends in the note is returned unchanged.
  EXPECT_EQ(append_force_stopped_note("out\nForce stopped.\n"), "out\nForce stopped.\n");
  // Set over the English value, so the same call now gives the Korean note.
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(append_force_stopped_note("x"), "x\n강제로 멈췄습니다.\n");
}

// The runner of a run whose shell step may outlive it: lock, run record, the step
// started in a group of its own writing to its output and exit files, and `adopt`.
char start_adoptable_step(const fs::path& workflows, std::int64_t workflow, const std::string& script) {
  auto taken = take_run_lock(workflows, workflow);
  auto run = create_waiting_run(workflows, shell_workflow(workflow, 2), "routine");
  if (!taken || !*taken || !run) return '0';
  run->steps[0].state = "running";
  if (!save_run(workflows, *run)) return '0';
  // Steps are indexed from 0 here, while file names and log lines count from 1.
  auto files = shell_step_output_paths(workflows, workflow, run->id, 0);
  reliability::ChildCommand command;
  command.program = "/bin/sh";
  // After the script, sh takes the next argument as its own name, so step becomes $0, the output
  // file $1 and the exit file $2.
  command.args = {"-c", script, "step", files.out.string(), files.exit.string()};
  command.stdout_mode = command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  if (!child) return '0';
  write_step_group(workflows, workflow, child->pid);
  // Holds what a later process needs to find the step again: the run, the step's index, its
  // process group and its two files.
  write_adoptable(workflows, workflow, {run->id, 0, child->pid, files.out.string(), files.exit.string()});
  // Cleared before child goes out of scope, as the step has to go on after this function and after
  // its runner.
  child->owned = {};
  return '1';
}

TEST(RunAdoption, AShellStepThatOutlivesItsKilledRunnerIsLeftToBeTakenOver) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  // The script loops until this file exists, so the test decides when the step ends and the checks
  // before that cannot race with it.
  auto go = dir / "go";
  SecondProcess runner([&] {
    return start_adoptable_step(workflows, 8,
                                "echo started > \"$1\"; while [ ! -e " + go.string() +
                                    " ]; do sleep 0.05; done; echo finished >> \"$1\"; echo 3 > \"$2\"");
  });
  ASSERT_EQ(runner.outcome(), '1');
  auto record = read_adoptable(workflows, 8);
  ASSERT_TRUE(record);
  // The step needs a moment to create its output file, and without that file it could not be
  // adopted. Waits two seconds at most.
  for (int i = 0; i < 100 && !fs::exists(record->out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  runner.kill();  // the app dies; its step goes on

  EXPECT_FALSE(run_lock_holder_alive(workflows, 8));
  // A dead runner alone does not end the offer: the step's group is alive and its run is still
  // open.
  EXPECT_EQ(adoptable_step(workflows, 8), record);
  LogSince log;
  auto closed = cleanup_abandoned_run(workflows, 8);  // the restarted app's timer
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, 1u);
  auto run = read_workflow_run(workflows, 8, 1);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->ended);
  EXPECT_EQ(run_status_word(*run), "interrupted");
  // The marker is what a resuming run reads. Its step is 1, counted from one, for the step at
  // index 0.
  const Json& marker = *run->extra.find("interrupted");
  EXPECT_EQ(marker["step"], 1);
  EXPECT_TRUE(marker["at"].is_number());
  EXPECT_EQ(marker["adopt"], true);
  EXPECT_EQ(run->steps[0].state, "failed");
  // The note goes into the run's record, whose output was empty. The script's own lines are in the
  // separate output file.
  EXPECT_EQ(run->steps[0].output,
            "\n[Brindlemor restarted while this step ran. The step goes on, and the new app takes it over.]\n");
  EXPECT_EQ(run->steps[1].state, "skipped");
  // The lock goes, so that a new run can start, while the step and adopt files stay to lead it to
  // the process.
  EXPECT_FALSE(fs::exists(run_lock_path(workflows, 8)));
  EXPECT_TRUE(fs::exists(runs_dir(workflows, 8) / "step")) << "kept for the take-over";
  EXPECT_TRUE(fs::exists(runs_dir(workflows, 8) / "adopt"));
  EXPECT_EQ(log.count(fmt::format("workflow: abandoned run cleanup of 8 in gamma-0000000c: shell step 1 of run 1 still "
                                  "runs as process group {}: left running to be taken over",
                                  record->group)),
            1u)
      << log.text();
  EXPECT_EQ(log.count("workflow: run 1 of 8 in gamma-0000000c closed: its runner is gone, interrupted at shell step 1 "
                      "that still runs; the next run takes it over"),
            1u);
  EXPECT_EQ(::kill(-record->group, 0), 0) << "the step still runs";

  // The interrupted run is offered for adoption until a later run resumes it.
  EXPECT_EQ(adoptable_step(workflows, 8), record);
  write_file(go, "");
  std::optional<std::int32_t> code;
  // The code is read again every 20 ms, for up to four seconds, because the script writes it last.
  for (int i = 0; i < 200 && !(code = read_step_exit_code(*record)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(read_existing(record->out), "started\nfinished\n");
  // The exit file is what counts now, so the step stays adoptable whether or not its group is
  // still there.
  EXPECT_TRUE(adoptable_step_alive(*record)) << "a finished step with its exit code can still be collected";
  // Marks the run as already gone on with by run 2. Saving this ends the offer, although the exit
  // code could still be read.
  run->extra.set("resumedBy", 2);
  ASSERT_TRUE(save_run(workflows, *run));
  EXPECT_FALSE(adoptable_step(workflows, 8)) << "a resumed run whose step stopped running is offered no more";

  // The step has ended, so all that is left for the call is to clear the record and both files.
  ASSERT_TRUE(replace_taken_over_step(workflows, 8));
  EXPECT_FALSE(fs::exists(runs_dir(workflows, 8) / "adopt"));
  EXPECT_FALSE(fs::exists(record->out));
  EXPECT_FALSE(fs::exists(record->exit));
}

TEST(RunAdoption, ANewRunReplacesAStepLeftToBeTakenOver) {
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  // With exec the shell turns into sleep, so the step is one long process that will not end within
  // the test by itself.
  SecondProcess runner([&] { return start_adoptable_step(workflows, 3, "echo x > \"$1\"; exec sleep 30"); });
  ASSERT_EQ(runner.outcome(), '1');
  auto record = read_adoptable(workflows, 3);
  ASSERT_TRUE(record);
  runner.kill();
  LogSince log;
  // No cleanup ran before this: the adopt record alone is enough to find the group and kill it.
  ASSERT_TRUE(replace_taken_over_step(workflows, 3));
  EXPECT_TRUE(group_ends(record->group));
  EXPECT_EQ(log.count(fmt::format("workflow: shell step 1 of run 1 of 3 in gamma-0000000c left to be taken over: "
                                  "killed process group {}, a new run replaces it",
                                  record->group)),
            1u)
      << log.text();
  EXPECT_FALSE(read_adoptable(workflows, 3));
}

TEST(RunAdoption, AStepWhoseGroupEndedWithoutAnExitCodeRunsAgain) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  // The script ends by itself and never writes its exit file, so nobody can learn how the step
  // came out.
  SecondProcess runner([&] { return start_adoptable_step(workflows, 4, "echo x > \"$1\"; sleep 0.2"); });
  ASSERT_EQ(runner.outcome(), '1');
  auto record = read_adoptable(workflows, 4);
  ASSERT_TRUE(record);
  runner.kill();
  // Waits for the real end of the group. Until then the step would still count as adoptable.
  ASSERT_TRUE(group_ends(record->group));
  EXPECT_FALSE(adoptable_step(workflows, 4));

  LogSince log;
  auto closed = cleanup_abandoned_run(workflows, 4);
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, 1u);
  EXPECT_EQ(log.count(fmt::format("workflow: shell step 1 of run 1 of 4 in gamma-0000000c cannot be taken over: its "
                                  "process group {} ended without an exit code; the step runs again",
                                  record->group)),
            1u)
      << log.text();
  auto run = read_workflow_run(workflows, 4, 1);
  ASSERT_TRUE(run);
  // The note differs from the one for a step that goes on, as this step will be run again.
  EXPECT_EQ(run->steps[0].output, "\n[Brindlemor restarted while this step ran. The run goes on from this step.]\n");
  // The run is still marked interrupted, so it can be resumed, but there is nothing to take over.
  EXPECT_FALSE(run->extra.find("interrupted")->contains("adopt"));
  EXPECT_FALSE(fs::exists(runs_dir(workflows, 4) / "adopt"));
  EXPECT_FALSE(fs::exists(runs_dir(workflows, 4) / "step"));
  EXPECT_FALSE(fs::exists(run_lock_path(workflows, 4)));
  EXPECT_FALSE(fs::exists(record->out));
}

TEST(RunAdoption, ALiveHolderIsNeverCleanedUp) {
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  write_file(run_lock_path(workflows, 1), std::to_string(::getpid()));
  ASSERT_TRUE(create_waiting_run(workflows, shell_workflow(1, 1), "button"));
  auto closed = cleanup_abandoned_run(workflows, 1);
  ASSERT_TRUE(closed);
  // Success with a count of 0: the live holder's run was left open.
  EXPECT_EQ(*closed, 0u);
  EXPECT_FALSE(read_workflow_run(workflows, 1, 1)->ended);
}

// Builds a run record of workflow 7 as raw JSON, with one letter for each step: r, w and s for
// running, waiting and succeeded, and any other letter for failed. For example, sww gives one
// finished step and two waiting ones.
std::string run_text(std::int64_t id, std::string_view states, std::string_view extra = "", bool ended = false) {
  std::string steps;
  for (char c : states) {
    std::string_view state = c == 'r' ? "running" : c == 'w' ? "waiting" : c == 's' ? "succeeded" : "failed";
    if (!steps.empty()) steps += ",";
    steps += fmt::format(R"({{"step":{{"kind":"shell"}},"state":"{}","output":"o","truncated":false}})", state);
  }
  // The end time, if wanted, and extra are put straight into the object, so extra has to begin
  // with a comma. Doubled braces are literal ones for fmt.
  return fmt::format(R"({{"id":{},"workflow":7,"source":"routine","started":1{},"stopped":false,"steps":[{}]{}}})", id,
                     ended ? R"(,"ended":3)" : "", steps, extra);
}

TEST(RunAdoption, SettlingClosesEachOpenRunByWhatItWasDoing) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  auto workflows = project_dir(dir);
  // Runs 5 to 8 are open, each left at a different point, and run 4 has already ended. That makes
  // the count of four below.
  write_file(run_file_path(workflows, 7, 5), run_text(5, "ss"));
  write_file(run_file_path(workflows, 7, 6), run_text(6, "sww"));
  write_file(run_file_path(workflows, 7, 7), run_text(7, "srw"));
  write_file(run_file_path(workflows, 7, 8), run_text(8, "srw"));
  write_file(run_file_path(workflows, 7, 4), run_text(4, "r", "", true));
  // A candidate for step 2 of run 7 alone: its out file is there and it has finished.
  auto files = shell_step_output_paths(workflows, 7, 7, 1);
  EXPECT_EQ(files.out, runs_dir(workflows, 7) / "7.step2.out");
  EXPECT_EQ(files.exit, runs_dir(workflows, 7) / "7.step2.exit");
  write_file(files.out, "");
  // An exit code is there, so the step can be collected whatever became of the group named in the
  // record.
  write_file(files.exit, " 0\n");
  write_adoptable(workflows, 7, {7, 1, 999999, files.out.string(), files.exit.string()});

  LogSince log;
  auto closed = settle_orphaned_run(workflows, 7, false);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, 4u);
  auto five = read_workflow_run(workflows, 7, 5);
  EXPECT_FALSE(five->extra.contains("interrupted")) << "nothing was left to do";
  // The line end in the text shows that nothing follows, neither a step nor a promise to go on.
  EXPECT_TRUE(log.has("run 5 of 7 in gamma-0000000c closed: its runner is gone\n"));
  auto six = read_workflow_run(workflows, 7, 6);
  // The first step had succeeded, so the run goes on at the second, the first one that was not
  // done.
  EXPECT_EQ((*six->extra.find("interrupted"))["step"], 2);
  EXPECT_EQ(six->steps[1].state, "skipped");
  EXPECT_EQ(six->steps[1].output, "o") << "waiting steps get no note";
  EXPECT_TRUE(log.has("run 6 of 7 in gamma-0000000c closed: its runner is gone, interrupted at step 2; the app's timer "
                      "goes on with it"));
  auto seven = read_workflow_run(workflows, 7, 7);
  EXPECT_EQ((*seven->extra.find("interrupted"))["adopt"], true);
  auto eight = read_workflow_run(workflows, 7, 8);
  // Runs 7 and 8 stopped at the same step, so only the run number in the record tells them apart.
  EXPECT_FALSE(eight->extra.find("interrupted")->contains("adopt")) << "the candidate belongs to run 7";
  EXPECT_EQ(eight->steps[1].output, "o\n[Brindlemor restarted while this step ran. The run goes on from this step.]\n");
  EXPECT_EQ(read_workflow_run(workflows, 7, 4)->ended, 3) << "ended runs are left alone";
  // Even a step still called running is not corrected once its run has an end.
  EXPECT_EQ(read_workflow_run(workflows, 7, 4)->steps[0].state, "running");
}

TEST(RunAdoption, AdoptRecordsReadInBothForms) {
  testing::TempDir dir;
  struct {
    const char* text;
    std::optional<Adoptable> want;
  } cases[] = {
      {R"({"run":3,"step":1,"group":77,"out":"/o","exit":"/e"})", Adoptable{3, 1, 77, "/o", "/e"}},
      {R"([3,1,77,"/o","/e"])", Adoptable{3, 1, 77, "/o", "/e"}},
      {R"({"run":3,"step":1,"group":77,"out":"/o"})", std::nullopt},
      {R"({"run":3,"step":-1,"group":77,"out":"/o","exit":"/e"})", std::nullopt},
      {R"([3,1,77,"/o"])", std::nullopt},
      {R"({"run":3,"run":4,"step":1,"group":77,"out":"/o","exit":"/e"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Accepted are an object with all five keys and an array of the five values in the same order.
    // A missing value, a negative step or a key given twice makes the record unreadable as a
    // whole.
    write_file(runs_dir(dir.path(), 1) / "adopt", c.text);
    EXPECT_EQ(read_adoptable(dir.path(), 1), c.want) << c.text;
  }
  write_adoptable(dir.path(), 2, {5, 0, 12, "/a b", "/c"});
  // Writing uses the object form, compact and with plain slashes.
  EXPECT_EQ(read_existing(runs_dir(dir.path(), 2) / "adopt"),
            R"({"run":5,"step":0,"group":12,"out":"/a b","exit":"/c"})");
  // The group is given as this live process and an exit code exists, so the missing output file is
  // the one thing that speaks against it.
  Adoptable no_out{1, 0, ::getpid(), (dir / "missing").string(), (dir / "e").string()};
  write_file(dir / "e", "0");
  EXPECT_FALSE(adoptable_step_alive(no_out)) << "without its output file a step is never adoptable";
}

TEST(ResumeChainDepth, CountsTheNonAdoptedInterruptionsBefore) {
  testing::TempDir dir;
  auto workflows = dir.path();
  auto put = [&](std::int64_t id, std::string extra) {
    // Each run is stored as ended with one failed step; only the links and marks in extra differ.
    write_file(run_file_path(workflows, 7, id), run_text(id, "f", extra, true));
  };
  put(1, R"(,"interrupted":{"step":1,"at":1})");
  put(2, R"(,"interrupted":{"step":1,"at":1},"resumes":1)");
  put(3, R"(,"interrupted":{"step":1,"at":1,"adopt":true},"resumes":2)");
  put(4, R"(,"interrupted":{"step":1,"at":1},"resumes":3)");
  put(5, R"(,"resumes":4)");
  put(6, R"(,"resumes":99)");
  put(7, "");
  // The depth follows resumes backwards and counts interrupted runs that were not adopted. From
  // run 5 it counts run 4, passes over the adopted run 3, and counts 2 and 1, which gives 3. A
  // run's own interruption does not count. Run 6 points to a run that does not exist, which still
  // adds one, and run 7 resumes nothing.
  struct {
    std::int64_t run;
    std::size_t depth;
  } cases[] = {{5, 3}, {4, 2}, {3, 2}, {2, 1}, {6, 1}, {7, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(resume_chain_depth(workflows, 7, *read_workflow_run(workflows, 7, c.run)), c.depth) << c.run;
}

}  // namespace
}  // namespace bm::workflow
