// Helper agents as real child processes: the agent stand-in (and the real claude) put on
// the PATH under the engine's program name, spawned, waited for and stopped through the
// same requests the broker serves; the kill guard, the limits and the state file.
#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "agent/helper_command.h"
#include "agent/helper_limits.h"
#include "agent/helper_registry.h"
#include "agent/helper_requests.h"
#include "agent/helper_spawn.h"
#include "agent/helper_stop.h"
#include "agent/helpers_state.h"
#include "agent/limit_records.h"
#include "agent_test_support.h"
#include "host_test_util.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::map<std::string, std::string>;

// Signal 0 checks that a process exists without disturbing it. EPERM means that it exists but
// belongs to someone else. A child that has ended but was not yet waited for still counts as
// alive, so a false here also means that it was reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Until the condition holds or the time is up; whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return condition();
}

// Each test gets its own caller folders and a folder of programs that is put first on the PATH.
// The helpers are real child processes, so the fixture keeps their process ids and does not finish
// a test before it has waited for them to go.
class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registry and waiting time belong to the whole program, so both are set before a test and put
    // back after it.
    reset_helper_registry_for_testing();
    // A spawn that finds no free slot gives up after 300 ms here instead of 45 s, which keeps the
    // refusals quick to test.
    set_helper_admission_wait_for_testing(300ms);
    caller = (root / "sessions" / "S1" / "ipc").string();
    fs::create_directories(caller);
    // Only the test's programs are found under the engines' names.
    path_env.emplace("PATH", fmt::format("{}:/usr/bin:/bin", bin.path().string()).c_str());
  }
  // Helpers are stopped while the registry still knows them; clearing it first would leave their
  // processes running with nobody to end them. Then each process is waited for.
  void TearDown() override {
    for (const auto& c : callers_used())
      for (const auto& record : helper_snapshots(c))
        if (record.status == "running") stop_helper(c, record.number, "test over");
    // Six seconds leave room for a helper that ignores SIGTERM and goes with the SIGKILL that
    // follows.
    for (pid_t pid : pids) eventually([&] { return !alive(pid); }, 6s);
    set_helper_admission_wait_for_testing(45s);
    reset_helper_registry_for_testing();
  }
  // The callers whose helpers TearDown stops. A test that spawns for another session must have it
  // listed here.
  virtual std::vector<std::string> callers_used() { return {caller, other("S2"), other("S3")}; }
  // The ipc folder of a further session. Calling it again for the same session is harmless, since
  // an existing folder is kept.
  std::string other(const std::string& session) {
    fs::path folder = root / "sessions" / session / "ipc";
    fs::create_directories(folder);
    return folder.string();
  }

  // The engine's program is the agent stand-in running this script.
  void engine_runs(const std::string& engine, const std::string& script) {
    fs::path scripts = bin / "scripts";
    fs::create_directories(scripts);
    bm::testing::write_file(scripts / engine, script);
    // Antigravity's program is called agy; the other engines' programs carry the engine's own
    // name.
    fs::path program = bin / (engine == "antigravity" ? "agy" : engine);
    // The old program is removed rather than overwritten, because a shell may still be reading it
    // for an earlier helper.
    fs::remove(program);
    bm::testing::write_executable(
        program, fmt::format("#!/bin/sh\nBM_FAKE_AGENT_ARGV={} BM_FAKE_AGENT_SCRIPT={} exec {} \"$@\"\n",
                             (bin / (engine + ".argv")).string(), (scripts / engine).string(), testing::fake_agent()));
  }
  // The engine's program is this shell script.
  void engine_is_script(const std::string& engine, const std::string& body) {
    // The name is used as it stands, so a test for antigravity has to pass "agy".
    fs::path program = bin / engine;
    fs::remove(program);
    bm::testing::write_executable(program, "#!/bin/sh\n" + body);
  }

  // Starts a helper as the broker would and notes its pid for TearDown. The newest record is the
  // last of the snapshots, which is how its number is found.
  HelperAnswer spawn(const std::string& who, Args args) {
    auto answer = dispatch_helper_request(who, "agent_spawn", args, fs::path("/opt/bm/brindlemor-zor"));
    if (answer)
      if (auto record = helper_snapshot(who, static_cast<std::uint32_t>(helper_snapshots(who).back().number)))
        pids.push_back(static_cast<pid_t>(record->pid));
    return answer;
  }
  // Waits until the helper is completely finished: no longer running, its activity cleared and its
  // work folder gone. The status alone would be too early for tests that look at the folders
  // afterwards. When time runs out the last snapshot is returned, so callers still have to check
  // its status.
  std::optional<HelperRecord> ended(const std::string& who, std::uint32_t number,
                                    std::chrono::milliseconds limit = 15s) {
    std::optional<HelperRecord> record;
    eventually(
        [&] {
          record = helper_snapshot(who, number);
          return record && record->status != "running" && record->now.empty() &&
                 !fs::exists(fs::path(who) / "agents" / fmt::format("{}.work", number));
        },
        limit);
    return record;
  }

  bm::testing::TempDir temp{"bm-helpers"};
  // Canonical, because a child's pwd prints the resolved path and a test compares it with one
  // built from root.
  fs::path root = fs::canonical(temp.path());
  bm::testing::TempDir bin{"bm-helper-bin"};
  // Optional so that it can be set once bin exists, and replaced by a test that needs a longer
  // PATH.
  std::optional<bm::testing::ScopedEnv> path_env;
  std::string caller;
  std::vector<pid_t> pids;
  testing::LogWatch log;
};

constexpr std::string_view kReports =
    "line {\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Looking at the shop\"}]}}\n"
    "line {\"type\":\"result\",\"result\":\"The price is 3 euros.\"}\n";

TEST_F(Helpers, AClaudeHelperRunsItsExactCommandLineInItsOwnFolderAndEndsDoneWithItsReport) {
  engine_runs("claude", std::string(kReports) + "exit 0\n");
  // The spaces around the name must be trimmed. The owner is this test's own process, which stays
  // alive, so the helper is not stopped for having lost its main agent.
  auto answer = spawn(caller, {{"name", " scout "}, {"task", "Find the price"}, {"owner", std::to_string(::getpid())}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            "started agent 1 \"scout\" (claude). It is working in its own tabs; call agent_wait for its report.");
  auto record = ended(caller, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "done");
  EXPECT_EQ(record->result, "The price is 3 euros.");

  // The same values the request should have led to, with the trimmed name and the number 1.
  HelperSpawn spawn_values{"scout", "Find the price", "claude", "/opt/bm/brindlemor-zor", caller, {}, 1};
  auto line = build_helper_command(spawn_values, codex_home_dir());
  Json argv = *parse_json(bm::testing::read_text(bin / "claude.argv"));
  EXPECT_EQ(argv.get<std::vector<std::string>>(), std::vector<std::string>(line.begin() + 1, line.end()));

  // No numbers means all helpers of the caller, and a wait of zero answers at once with what is
  // known.
  auto waited = wait_for_helpers(caller, {}, 0s);
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, "agent 1 \"scout\" (claude): done, 0s\nThe price is 3 euros.");
  // The state file keeps it; the work folder and MCP file are gone.
  Json saved = *parse_json(bm::testing::read_text(helpers_state_path(system::data_dir(), caller)));
  EXPECT_EQ(saved[0]["status"], "done");
  EXPECT_EQ(saved[0]["result"], "The price is 3 euros.");
  // This was the caller's last helper, so the shared agents folder goes as well.
  EXPECT_FALSE(fs::exists(fs::path(caller) / "agents"));
  EXPECT_TRUE(log.has("agent 1 ended: done after 0s (exit 0, report 21 chars); its folder was removed"));
}

TEST_F(Helpers, TheChildGetsACleanedEnvironmentItsFilesAndAFolderOfItsOwn) {
  // The files are written outside the helper's work folder, which is removed when it ends.
  fs::path out = root / "seen";
  fs::create_directories(out);
  // The script notes its environment, its folder and the folder above, then prints a result so
  // that the run counts as done.
  engine_is_script(
      "claude",
      fmt::format(
          "env > {0}/env\npwd > {0}/pwd\nls -a .. > {0}/agents\necho '{{\"type\":\"result\",\"result\":\"ok\"}}'\n",
          out.string()));
  engine_is_script(
      "grok",
      fmt::format("env > {0}/grok-env\nls -a . > {0}/grok-files\necho '{{\"type\":\"result\",\"result\":\"ok\"}}'\n",
                  out.string()));
  // Written in small letters to show that the names to be removed are matched without regard to
  // case.
  bm::testing::ScopedEnv a("claude_code_entrypoint", "x");
  bm::testing::ScopedEnv b("CLAUDECODE", "1");
  bm::testing::ScopedEnv c("ZOR_IPC_DIR", "/elsewhere");
  bm::testing::ScopedEnv d("ANTIGRAVITY_TOKEN", "t");
  // An unrelated variable must get through, because the environment is filtered and not emptied.
  bm::testing::ScopedEnv keep("BM_KEPT", "yes");
  ASSERT_TRUE(spawn(caller, {{"name", "a"}, {"task", "t"}}));
  ASSERT_TRUE(ended(caller, 1));
  std::string env = bm::testing::read_text(out / "env");
  EXPECT_EQ(env.find("claude_code_entrypoint"), std::string::npos);
  EXPECT_EQ(env.find("CLAUDECODE="), std::string::npos);
  EXPECT_EQ(env.find("ZOR_IPC_DIR="), std::string::npos);
  EXPECT_EQ(env.find("ANTIGRAVITY_TOKEN="), std::string::npos);
  EXPECT_NE(env.find("BM_KEPT=yes"), std::string::npos);
  // The line break makes the match exact; without it a number such as 10 would pass too.
  EXPECT_NE(env.find("ZOR_AGENT_ID=1\n"), std::string::npos);
  EXPECT_NE(env.find("BRINDLEMOR_HELPER=" + helper_id(caller, 1) + "\n"), std::string::npos);
  EXPECT_EQ(bm::testing::read_text(out / "pwd"), (fs::path(caller) / "agents" / "1.work").string() + "\n");
  // The MCP file lies beside the work folder, not in it, so it shows up in the listing of the
  // folder above.
  EXPECT_NE(bm::testing::read_text(out / "agents").find("1.mcp.json"), std::string::npos);

  ASSERT_TRUE(spawn(caller, {{"name", "g"}, {"task", "t"}, {"engine", "grok"}}));
  ASSERT_TRUE(ended(caller, 2));
  std::string grok_env = bm::testing::read_text(out / "grok-env");
  // The inherited /elsewhere is replaced with the caller's own folder. The claude helper above had
  // the variable taken away without a new value.
  EXPECT_NE(grok_env.find("ZOR_IPC_DIR=" + caller + "\n"), std::string::npos);
  EXPECT_NE(grok_env.find("ZOR_ENGINE=grok\n"), std::string::npos);
  // The .agents folder with the agent definition is for antigravity, so grok's folder must not
  // have one.
  EXPECT_EQ(bm::testing::read_text(out / "grok-files").find(".agents"), std::string::npos);
}

TEST_F(Helpers, AnAntigravityHelperGetsItsAgentDefinitionAndNoMcpFile) {
  fs::path out = root / "seen";
  fs::create_directories(out);
  // The relative path works because the helper starts in its work folder, where the definition has
  // to be in place before the program runs. The report is nested under response, the form
  // antigravity uses.
  engine_is_script("agy",
                   fmt::format("cat .agents/agents/brindlemor-helper.md > {0}/agent\nls -a .. > {0}/agents\n"
                               "env > {0}/env\necho '{{\"type\":\"result\",\"result\":{{\"response\":\"ok\"}}}}'\n",
                               out.string()));
  ASSERT_TRUE(spawn(caller, {{"name", "a"}, {"task", "t"}, {"engine", "antigravity"}}));
  auto record = ended(caller, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "done") << record->result;
  EXPECT_EQ(record->result, "ok");
  EXPECT_EQ(bm::testing::read_text(out / "agent"),
            "---\nname: brindlemor-helper\ndescription: A helper that drives its own browser tabs.\nmainAgent: "
            "true\nsubagent: false\ntools: [read_file]\n---\nYou drive your own browser tabs with the browser tools "
            "of the brindlemor MCP server.\n");
  // The absence is checked in the folder above the work folder, where a claude helper has its
  // file.
  EXPECT_EQ(bm::testing::read_text(out / "agents").find(".mcp.json"), std::string::npos);
  std::string env = bm::testing::read_text(out / "env");
  EXPECT_NE(env.find("ZOR_ENGINE=antigravity\n"), std::string::npos);
  // Without an MCP file, the path of the companion program reaches this helper through its
  // environment.
  EXPECT_NE(env.find("BRINDLEMOR_ZOR=/opt/bm/brindlemor-zor\n"), std::string::npos);
}

TEST_F(Helpers, AFailedRunKeepsTheExitCodeTheLastSixHundredCharactersOfErrorsAndTheLastMessage) {
  // printf repeats its format for each argument and prints none of them, so this writes 400 A and
  // then 600 B to the error output. The last 600 characters are thus all B, and a single A in the
  // result would show that the cut is wrong.
  engine_is_script(
      "claude",
      "printf 'A%.0s' $(seq 400) >&2\nprintf 'B%.0s' $(seq 600) >&2\n"
      "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"half way\"}]}}'\n"
      "echo '{\"type\":\"result\",\"result\":\"a report\"}'\nexit 2\n");
  ASSERT_TRUE(spawn(caller, {{"name", "a"}, {"task", "t"}}));
  auto record = ended(caller, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "failed");
  // The exit code outweighs the result line: "a report" was printed, but with exit code 2 it does
  // not count and the last message is shown instead.
  EXPECT_EQ(record->result,
            "The helper ended without a report (exit code 2).\n" + std::string(600, 'B') + "\nLast message: half way");

  // The other way round: the exit code is 0, but the error line alone makes the run failed and
  // gives its text.
  engine_is_script("claude", "echo '{\"type\":\"error\",\"message\":\"no network\"}'\nexit 0\n");
  ASSERT_TRUE(spawn(caller, {{"name", "b"}, {"task", "t"}}));
  record = ended(caller, 2);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->result, "no network");

  // The shell kills itself. A process ended by a signal has no exit code, which the text gives as
  // "none".
  engine_is_script("claude", "kill -9 $$\n");
  ASSERT_TRUE(spawn(caller, {{"name", "c"}, {"task", "t"}}));
  record = ended(caller, 3);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->result, "The helper ended without a report (exit code none).");
}

TEST_F(Helpers, StoppingKillsItsGroupOnceAndAnIgnoredTermEndsWithAKill) {
  engine_runs("claude", "ignore-signals\nwait\n");
  ASSERT_TRUE(spawn(caller, {{"name", "scout"}, {"task", "t"}}));
  auto running = helper_snapshot(caller, 1);
  ASSERT_TRUE(running);
  pid_t pid = static_cast<pid_t>(running->pid);
  ASSERT_TRUE(eventually([&] { return fs::exists(bin / "claude.argv"); }));
  // The number may carry a plus sign. No program path is needed for a stop, hence the nullopt.
  auto stopped = dispatch_helper_request(caller, "agent_stop", {{"agent", "+1"}}, std::nullopt);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, "stopped agent 1 \"scout\".");
  // After one second the process must still be there, which shows that the kill does not follow
  // the first signal at once.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(alive(pid)) << "SIGTERM is ignored";
  EXPECT_TRUE(eventually([&] { return !alive(pid); }, 5s)) << "SIGKILL followed";
  auto record = ended(caller, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "stopped");
  EXPECT_EQ(record->result, "Stopped by the main agent.");
  // A second stop is answered and not refused, and it sends nothing more: the log below has one
  // stopping line.
  EXPECT_EQ(*dispatch_helper_request(caller, "agent_stop", {{"agent", "1"}}, std::nullopt),
            "agent 1 had already ended (stopped).");
  EXPECT_EQ(log.count("agent 1 stopping:"), 1u);
  // Text that is not a number and a number that is unknown are told apart by their messages.
  EXPECT_EQ(dispatch_helper_request(caller, "agent_stop", {{"agent", "x"}}, std::nullopt),
            std::unexpected(std::string("agent_stop needs agent, the helper's number.")));
  EXPECT_EQ(dispatch_helper_request(caller, "agent_stop", {{"agent", "9"}}, std::nullopt),
            std::unexpected(std::string("No helper agent 9.")));
}

TEST_F(Helpers, AHelperWhoseMainAgentIsGoneIsStopped) {
  engine_runs("claude", "wait\n");
  reliability::ChildCommand quick{"/bin/true", {}, {}, {}, {}};
  auto done = reliability::run_to_end(quick);
  ASSERT_TRUE(done);
  // A process id that just ended and was reaped.
  pid_t gone = 0;
  {
    // The process is started and reaped here so that its number is known and free. Without waitpid
    // it would remain as a zombie and still look alive.
    auto child = reliability::start_child(quick);
    ASSERT_TRUE(child);
    gone = child->pid;
    int status = 0;
    ::waitpid(gone, &status, 0);
  }
  ASSERT_TRUE(spawn(caller, {{"name", "a"}, {"task", "t"}, {"owner", std::to_string(gone)}}));
  // The helper would wait for ever by itself, so its end within three seconds comes from the check
  // on the owner.
  auto record = ended(caller, 1, 3s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->result, "Stopped because the main agent ended.");
}

TEST_F(Helpers, TheKillGuardNeverSignalsAGroupItDidNotStart) {
  // A grandchild: alive, but in its parent's group, not leading one.
  fs::path pid_file = root / "grandchild";
  // The shell puts sleep in the background and writes its pid to the file that it receives as $0.
  // Without job control, a background process stays in the shell's group.
  reliability::ChildCommand parent{
      "/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"; wait", pid_file.string()}, {}, {}, {}};
  auto started = reliability::start_child(parent);
  ASSERT_TRUE(started);
  // The shell creates the file before it writes the number, so existence alone is not enough.
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && !bm::testing::read_text(pid_file).empty(); }));
  pid_t grandchild = std::stoi(bm::testing::read_text(pid_file));
  // Signalling a group means signalling the negated number, and that makes these values dangerous:
  // 0 would hit the test's own group and 1 would become -1, which means all processes that may be
  // signalled. The test's own pid and group, a process that does not lead its group, and a number
  // that is already negative must be refused as well.
  for (pid_t pid : {pid_t{0}, pid_t{1}, ::getpid(), ::getpgrp(), grandchild, pid_t{-started->pid}}) {
    kill_helper_group(pid);
    EXPECT_TRUE(log.has(fmt::format("refused unsafe helper kill for pid {}", pid))) << pid;
  }
  // Time for a delayed SIGKILL to arrive too, so that the checks below cover both signals.
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(alive(grandchild));
  EXPECT_TRUE(alive(started->pid));
  ::kill(-started->pid, SIGKILL);
  // Reaps the shell, which is this test's own child.
  int status = 0;
  ::waitpid(started->pid, &status, 0);
}

TEST_F(Helpers, SixRunInAllAndFourPerCallerFirstComeFirstServed) {
  engine_runs("claude", "wait\n");
  // These four use up the caller's share, while two of the six slots stay free for others.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(spawn(caller, {{"name", fmt::format("a{}", i)}, {"task", "t"}}));
  EXPECT_EQ(spawn(caller, {{"name", "a5"}, {"task", "t"}}),
            std::unexpected(std::string("4 helper agents are already running for this caller (per-workflow limit 4 of "
                                        "6). Wait for one to finish with agent_wait.")));
  std::string b = other("S2"), c = other("S3");
  ASSERT_TRUE(spawn(b, {{"name", "b1"}, {"task", "t"}}));
  ASSERT_TRUE(spawn(b, {{"name", "b2"}, {"task", "t"}}));
  // Four of the first caller and two of b fill all the slots.
  EXPECT_EQ(running_helper_count(), 6u);
  // This caller has no helper of its own, so the text speaks of other workflows. It names the
  // usual 45 s although the wait was shortened for the test.
  EXPECT_EQ(spawn(c, {{"name", "c1"}, {"task", "t"}}),
            std::unexpected(std::string("6 helper agents are already running in other workflows and no slot opened "
                                        "within 45s. Retry agent_spawn shortly.")));
  // The same full house, but b has two helpers of its own, and the text says so.
  EXPECT_EQ(spawn(b, {{"name", "b3"}, {"task", "t"}}),
            std::unexpected(std::string("6 helper agents are already running (2 yours). Wait for one to finish with "
                                        "agent_wait.")));
  EXPECT_TRUE(log.has("agent_spawn wait timed out after"));

  // A queued spawn of c is served when one ends; b, asking later, does not overtake it.
  set_helper_admission_wait_for_testing(8s);
  // The spawns that timed out above queued too: c counts as queued only by a new line.
  const auto queued_before = log.count("agent_spawn queued (ticket");
  // The call blocks until a slot is free, so it needs a thread of its own.
  auto waiting_c = std::async(std::launch::async, [&] { return spawn(c, {{"name", "c1"}, {"task", "t"}}); });
  // The request of c must hold its place in the queue before b asks, or the order would be left to
  // chance.
  ASSERT_TRUE(eventually([&] { return log.count("agent_spawn queued (ticket") > queued_before; }));
  auto waiting_b = std::async(std::launch::async, [&] { return spawn(b, {{"name", "b3"}, {"task", "t"}}); });
  // Gives b time to queue up behind c before a slot is freed.
  std::this_thread::sleep_for(300ms);
  stop_helper(caller, 1, "make room");
  auto c_answer = waiting_c.get();
  ASSERT_TRUE(c_answer) << c_answer.error();
  EXPECT_TRUE(c_answer->starts_with("started agent 1 \"c1\""));
  // One slot was freed and c took it, so b still has its two earlier helpers and no third.
  EXPECT_EQ(helper_snapshots(b).size(), 2u) << "b is still waiting";
  stop_helper(caller, 2, "make room");
  auto b_answer = waiting_b.get();
  ASSERT_TRUE(b_answer) << b_answer.error();
  // The refused b3 used up no number: after 1 and 2 this one is 3.
  EXPECT_TRUE(b_answer->starts_with("started agent 3 \"b3\""));

  // Numbers keep growing past ended helpers.
  ASSERT_TRUE(ended(caller, 1));
  stop_helper(caller, 3, "make room");
  // Two helpers of the first caller, three of b and one of c make six again. Stopping helper 3
  // brings the count to five, and only then can the next spawn start.
  ASSERT_TRUE(eventually([&] { return running_helper_count() < 6; }));
  auto next = spawn(caller, {{"name", "a6"}, {"task", "t"}});
  ASSERT_TRUE(next) << next.error();
  // Helpers 1 to 4 were started and a5 was refused, so the next number is 5, although three of the
  // four have been stopped.
  EXPECT_TRUE(next->starts_with("started agent 5 "));
}

TEST_F(Helpers, TheStateFileSurvivesARestartAndReportsRunningHelpersStopped) {
  engine_runs("claude", "wait\n");
  ASSERT_TRUE(spawn(caller, {{"name", "scout"}, {"task", "t"}}));
  pid_t pid = static_cast<pid_t>(helper_snapshot(caller, 1)->pid);
  // The file is written as soon as the helper starts, so a crash of the app would still leave its
  // pid on record.
  Json saved = *parse_json(bm::testing::read_text(helpers_state_path(system::data_dir(), caller)));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["status"], "running");
  EXPECT_EQ(saved[0]["result"], "");
  EXPECT_EQ(saved[0]["pid"], static_cast<std::uint32_t>(pid));
  // The order of the keys is part of the check.
  EXPECT_EQ(std::vector<std::string>({"id", "name", "engine", "status", "result", "pid", "seconds", "at"}),
            testing::json_keys(saved[0]));

  // The app restarts: the registry is empty, the file is read back the first time.
  reset_helper_registry_for_testing();
  // The first look at a caller reads its file back. The process is still running at this point,
  // since clearing the registry does not touch it.
  auto records = helper_snapshots(caller);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "stopped");
  EXPECT_EQ(records[0].result, kStoppedByRestart);
  EXPECT_TRUE(
      log.has(fmt::format("read back 1 helper(s) of {} saved before the app restarted: 1 were running and are "
                          "reported stopped, 1 left process group(s) ended",
                          caller)));
  // The helper left over from before the restart is ended, not just reported as stopped.
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
  auto waited = wait_for_helpers(caller, {1}, 0s);
  ASSERT_TRUE(waited);
  // The seconds depend on the machine, so just the start and the end of the answer are compared.
  EXPECT_TRUE(waited->starts_with("agent 1 \"scout\" (claude): stopped, ")) << *waited;
  EXPECT_TRUE(waited->ends_with("\n" + std::string(kStoppedByRestart)));

  // The read-back is written at once: a second restart finds the helper stopped, not running.
  Json after = *parse_json(bm::testing::read_text(helpers_state_path(system::data_dir(), caller)));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["status"], "stopped");
  EXPECT_EQ(after[0]["result"], kStoppedByRestart);
  reset_helper_registry_for_testing();
  // With the stopped status already on file, this second restart counts no running helpers and
  // ends no process group.
  ASSERT_EQ(helper_snapshots(caller).size(), 1u);
  EXPECT_TRUE(log.has(fmt::format("read back 1 helper(s) of {} saved before the app restarted: 0 were running and are "
                                  "reported stopped, 0 left process group(s) ended",
                                  caller)));
}

// A saved pid that now belongs to another process (the number was reused while the app
// was down) is reported stopped but never signalled.
TEST_F(Helpers, AReusedPidIsNotKilledAfterARestart) {
  // An ordinary process that no helper request started, standing in for the new holder of the
  // number.
  reliability::ChildCommand stranger{"/bin/sleep", {"30"}, {}, {}, {}};
  auto started = reliability::start_child(stranger);
  ASSERT_TRUE(started);
  Json saved = Json::array({Json{{"id", 1},
                                 {"name", "scout"},
                                 {"engine", "claude"},
                                 {"status", "running"},
                                 {"result", ""},
                                 {"pid", started->pid},
                                 {"seconds", 3},
                                 {"at", 1}}});
  // The file has to be in place before the first snapshot, because that is when it is read.
  bm::testing::write_file(helpers_state_path(system::data_dir(), caller), saved.dump());
  auto records = helper_snapshots(caller);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "stopped");
  // The record counts as running when read, yet no process group is ended.
  EXPECT_TRUE(log.has("1 were running and are reported stopped, 0 left process group(s) ended"));
  // Long enough for a signal sent with delay to show, before the process is checked.
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(alive(started->pid));
  ::kill(-started->pid, SIGKILL);
  int status = 0;
  ::waitpid(started->pid, &status, 0);
}

TEST_F(Helpers, WaitsAnswerAtTheDeadlineWithWhatStillRuns) {
  // The script makes one tool call and then waits, so the helper stays running with a known
  // activity.
  engine_runs("claude",
              "line "
              "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"mcp__brindlemor__"
              "browser_state\"}]}}\nwait\n");
  // A caller without helpers gets an answer rather than an error.
  EXPECT_EQ(*wait_for_helpers(caller, {}, 0s), "No helper agents have been started.");
  ASSERT_TRUE(spawn(caller, {{"name", "scout"}, {"task", "t"}}));
  // The activity arrives through the helper's output some time after the start, and the answer
  // below quotes it.
  ASSERT_TRUE(eventually([&] { return helper_snapshot(caller, 1)->now == "Reading the page"; }));
  auto start = std::chrono::steady_clock::now();
  // "x" is not a number and is passed over, which leaves an empty list and so a wait for all
  // helpers.
  auto answer =
      dispatch_helper_request(caller, "agent_wait", {{"agents", "x"}, {"timeout_seconds", "1"}}, std::nullopt);
  ASSERT_TRUE(answer);
  // The helper does not end, so the answer may not come before the full second has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(answer->starts_with("agent 1 \"scout\" (claude): running, ")) << *answer;
  EXPECT_TRUE(answer->ends_with("\n  now: Reading the page\n\n1 still running. Call agent_wait again to keep waiting."))
      << *answer;
  // Helper 1 exists, but one unknown number is enough to refuse the whole request, and at once.
  EXPECT_EQ(dispatch_helper_request(caller, "agent_wait", {{"agents", "1, 7"}}, std::nullopt),
            std::unexpected(std::string("No helper agent 7.")));
}

TEST_F(Helpers, SpawnRefusalsAndTheEngineFallback) {
  // Without the path of the companion program no helper can be started, so this is refused
  // although name and task are fine.
  EXPECT_EQ(dispatch_helper_request(caller, "agent_spawn", {{"name", "a"}, {"task", "t"}}, std::nullopt),
            std::unexpected(std::string("Helper agents need brindlemor-zor beside the Brindlemor app.")));
  // A task of spaces counts as missing.
  EXPECT_EQ(spawn(caller, {{"name", "a"}, {"task", " "}}),
            std::unexpected(std::string("agent_spawn needs name and task.")));
  // An engine asked for by name must match exactly. Compare default_engine below, where a wrong
  // name falls back to claude.
  EXPECT_EQ(spawn(caller, {{"name", "a"}, {"task", "t"}, {"engine", "Claude"}}),
            std::unexpected(std::string("engine must be one of: claude, codex, antigravity, grok.")));
  EXPECT_EQ(dispatch_helper_request(caller, "agent_dance", {}, std::nullopt),
            std::unexpected(std::string("Unknown request.")));
  // None of the refusals may leave a record behind or use up a number.
  EXPECT_TRUE(helper_snapshots(caller).empty());

  // A default engine that is not one of the exact names gives claude.
  engine_runs("claude", std::string(kReports));
  auto answer = spawn(caller, {{"name", "a"}, {"task", "t"}, {"default_engine", "Codex"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find("(claude)"), std::string::npos);
  // The stand-in writes its command line as it starts: read it only once whole, and
  // clear it so the next helper's is the one read below.
  auto argv_written = [&] { return parse_json(bm::testing::read_text(bin / "claude.argv")).has_value(); };
  ASSERT_TRUE(eventually(argv_written));
  fs::remove(bin / "claude.argv");

  // Codex at its usage limit: claude, next in the default priority, takes it, without
  // the model asked for codex.
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The first time lies 3600 seconds after the second, which is now, so the limit is still in
  // force when the spawn asks.
  save_engine_limits(EngineLimitsStore(system::data_dir()),
                     {{"codex", Spent{now - 978307200 + 3600, now - 978307200}}});
  answer = spawn(caller, {{"name", "b"}, {"task", "t"}, {"engine", "codex"}, {"model", "gpt-x"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            "started agent 2 \"b\" (claude) (requested codex is at its usage limit; switched to claude). It "
            "is working in its own tabs; call agent_wait for its report.");
  EXPECT_TRUE(log.has("dropping requested model override after switching helper engine from codex to claude"));
  ASSERT_TRUE(eventually(argv_written));
  Json argv = *parse_json(bm::testing::read_text(bin / "claude.argv"));
  // The model was meant for codex, and claude would not know it, so the flag has to be absent.
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--model"), 0);

  // A Codex configuration whose servers -c cannot turn off refuses a Codex helper.
  save_engine_limits(EngineLimitsStore(system::data_dir()), {});
  fs::path codex_home = root / "codex-home";
  bm::testing::write_file(codex_home / "config.toml", "[mcp_servers.'docs.site']\n[mcp_servers.github]\n");
  bm::testing::ScopedEnv codex_env("CODEX_HOME", codex_home.c_str());
  // Just docs.site is named, because github can be turned off with "-c" and is no reason to
  // refuse.
  EXPECT_EQ(spawn(caller, {{"name", "c"}, {"task", "t"}, {"engine", "codex"}}),
            std::unexpected(fmt::format("A Codex helper cannot start: Codex's -c cannot turn off the MCP server(s) "
                                        "docs.site in {}. Rename them to letters, digits, _ and -, or use another "
                                        "engine.",
                                        system::display_path(codex_home / "config.toml"))));
}

// The real claude, run with the exact command line and MCP file a helper gets, takes a
// turn against the model stand-in and its stream ends the helper done with the report.
TEST_F(Helpers, TheRealClaudeAcceptsTheHelperCommandLineAndReports) {
  Json script = Json::object();
  script["conversations"] = Json::array();
  bm::testing::ModelStandIn model(script);
  fs::path home = root / "home";
  fs::create_directories(home);
  // The variables must stay set until the test ends, so they are kept in slots of a fixed size
  // that are filled in place. The entries set here have to fit into the 16.
  std::vector<std::optional<bm::testing::ScopedEnv>> env(16);
  std::size_t i = 0;
  for (const auto& entry : bm::testing::agent_cli_env(model, home)) {
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    // The fixture's PATH has to stay, since it leads to the program linked below, and so does the
    // home folder that the state file goes to.
    if (name == "PATH" || name == "BRINDLEMOR_HOME") continue;
    env[i++].emplace(name.c_str(), entry.substr(eq + 1).c_str());
  }
  fs::remove(bin / "claude");
  fs::create_symlink(bm::testing::agent_cli("claude"), bin / "claude");
  // Sent directly rather than through spawn(), because claude really starts the browser server and
  // needs the true path of the companion program.
  auto answer = dispatch_helper_request(caller, "agent_spawn", {{"name", "scout"}, {"task", "Find the price"}},
                                        fs::path(testing::zor_program()));
  ASSERT_TRUE(answer) << answer.error();
  auto record = ended(caller, 1, 120s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "done") << record->result;
  // With no built-in tools and its browser server only, claude offers the model no tool
  // of its own: the stand-in answers such a request with "Done.", which is the report.
  EXPECT_EQ(record->result, "Done.");
  std::optional<Json> turn;
  // Other requests may reach the model too, so the turn is picked by its path and by the task in
  // its text. If several match, the last one is kept.
  for (const auto& request : model.requests())
    if (request.value("path", "").starts_with("/v1/messages") &&
        bm::testing::all_text(request["body"]).find("Find the price") != std::string::npos)
      turn = request["body"];
  ASSERT_TRUE(turn) << "the task reached the model";
  std::string sent = bm::testing::all_text(*turn);
  EXPECT_NE(sent.find("a helper agent working inside the Brindlemor app"), std::string::npos);
  // The companion's browser server, started by claude itself, lists the ten browser tools.
  std::set<std::string> offered;
  for (const auto& tool : turn->value("tools", Json::array())) {
    const std::string name = tool.value("name", "");
    if (name.starts_with("mcp__")) offered.insert(name);
    // Checked by name, because the set above collects MCP tools and would not show a built-in one.
    for (const char* own : {"Bash", "Read", "Edit", "Write", "WebFetch", "WebSearch"}) EXPECT_NE(name, own);
  }
  std::set<std::string> browser_tools;
  for (auto tool : kHelperBrowserTools) browser_tools.insert("mcp__brindlemor__" + std::string(tool));
  // Comparing whole sets finds a missing browser tool as well as an MCP tool too many.
  EXPECT_EQ(offered, browser_tools);
  EXPECT_FALSE(fs::exists(fs::path(caller) / "agents"));
}

// The real codex, given the codex helper's exact command line (its server inline, the
// browser features and other servers off, no project docs) against the model stand-in.
TEST_F(Helpers, TheRealCodexAcceptsTheHelperCommandLineAndReports) {
  Json script = Json::object();
  // One conversation with one turn, whose text has to come back as the helper's report.
  script["conversations"] = Json::array({Json{{"turns", Json::array({Json{{"text", "The price is 3 euros."}}})}}});
  bm::testing::ModelStandIn model(script);
  fs::path home = root / "home";
  fs::path codex_home = home / ".codex";
  bm::testing::write_file(codex_home / "config.toml",
                          fmt::format("model = \"gpt-5\"\nmodel_provider = \"stand-in\"\n\n[model_providers.stand-in]\n"
                                      "name = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
                                      "wire_api = \"responses\"\n\n[mcp_servers.github]\ncommand = \"false\"\n",
                                      model.base_url()));
  std::vector<std::optional<bm::testing::ScopedEnv>> env(16);
  std::size_t i = 0;
  for (const auto& entry : bm::testing::agent_cli_env(model, home)) {
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (name == "PATH" || name == "BRINDLEMOR_HOME") continue;
    env[i++].emplace(name.c_str(), entry.substr(eq + 1).c_str());
  }
  // These two take further slots of the same 16. CODEX_API_KEY is the variable that the
  // configuration above names in env_key.
  env[i++].emplace("CODEX_HOME", codex_home.c_str());
  env[i++].emplace("CODEX_API_KEY", "test");
  // codex is a node program: node must be on the agent PATH beside it.
  path_env.reset();
  // The old value is given back before the new one is set, so that each restores what it found.
  path_env.emplace("PATH", fmt::format("{}:/usr/local/bin:/usr/bin:/bin", bin.path().string()).c_str());
  fs::create_symlink(bm::testing::agent_cli("codex"), bin / "codex");
  auto answer = dispatch_helper_request(caller, "agent_spawn",
                                        {{"name", "scout"}, {"task", "Find the price"}, {"engine", "codex"}},
                                        fs::path(testing::zor_program()));
  ASSERT_TRUE(answer) << answer.error();
  auto record = ended(caller, 1, 120s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "done") << record->result;
  EXPECT_EQ(record->result, "The price is 3 euros.");
  bool asked = false;
  std::string tools;
  for (const auto& request : model.requests())
    if (bm::testing::all_text(request["body"]).find("Task:\nFind the price") != std::string::npos) {
      asked = true;
      // Kept as text, because the checks below look for names anywhere in the list, however codex
      // nests or prefixes them.
      tools = request["body"].value("tools", Json::array()).dump();
    }
  EXPECT_TRUE(asked) << "the full prompt reached the model";
  // codex started the companion's browser server from its -c lines and offers its tools.
  for (auto tool : kHelperBrowserTools) EXPECT_NE(tools.find(std::string(tool)), std::string::npos) << tool << " in " << tools;
  EXPECT_EQ(tools.find("github"), std::string::npos) << "the user's own servers stay off";
}

}  // namespace
}  // namespace bm::agent
