// Workflow-run session records: their process, the mission test, the launch sweep and
// the titles sessions are shown by.
#include "agent/session_workflow.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/session_record.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Feeds hand-written session records to the functions that judge workflow runs: whether a run's
// process is alive, whether a session belongs to a mission, and which folders the sweep removes.
// The records are JSON text turned into values by this helper, which expects text that parses.
// Process checks rely on two pids whose state is known, the test's own and that of a reaped child.
// The last cases cover titles, taken from a workflow's steps or from a session's kind and title.
Json record(std::string_view text) { return *parse_json(text); }

// A process id that is surely gone: a child that has been reaped.
pid_t dead_pid() {
  // The parent must reap the child before using its pid, because an unreaped child still holds its
  // process id and would look alive.
  pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // program.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(WorkflowPid, AnIntegerPidDecidesAlone) {
  bm::testing::TempDir hub;
  fs::create_directories(hub / "runs" / "7");
  // The run's lock file names this test as its process, so a record that falls back to the lock is
  // found alive.
  std::ofstream(hub / "runs" / "7" / "lock") << ::getpid();
  std::string own = std::to_string(::getpid());
  // The tail of a record: it starts with a comma and brings the closing brace, so each use
  // supplies just the opening brace and first key.
  std::string routine = R"(,"workflowRoutine":true,"hub":")" + hub.path().string() + R"(","workflowId":7})";

  EXPECT_TRUE(workflow_pid_alive(record(R"({"workflowPid":)" + own + "}"), false));
  // With the flag set, a recorded pid equal to the caller's own is taken for a number reused since
  // the run ended.
  EXPECT_FALSE(workflow_pid_alive(record(R"({"workflowPid":)" + own + "}"), true)) << "own pid counts as reused";
  EXPECT_FALSE(workflow_pid_alive(record(R"({"workflowPid":)" + std::to_string(dead_pid()) + "}"), false));
  // 0 is an integer, so it decides by itself and the live lock file is not consulted.
  EXPECT_FALSE(workflow_pid_alive(record(R"({"workflowPid":0)" + routine), false));
  EXPECT_TRUE(workflow_pid_alive(record(R"({"workflowPid":12.5)" + routine), true)) << "a fraction is no pid";
  // Without a pid the lock decides, and there the test's own pid counts as alive even with the
  // flag set.
  EXPECT_TRUE(workflow_pid_alive(record(R"({"x":1)" + routine), true));
  EXPECT_FALSE(workflow_pid_alive(record(R"({"workflowRoutine":false,"hub":"/h","workflowId":7})"), false));
  EXPECT_FALSE(workflow_pid_alive(record("[]"), false));
}

TEST(SessionForMission, MatchesTheHubAndMissionButNeverAWorkflow) {
  // A trailing slash on the hub is ignored and a null workflow counts as none. The mission must be
  // an integer, so 4.0 does not match 4, and a record that is not an object matches nothing.
  struct {
    const char* json;
    bool matches;
  } cases[] = {
      {R"({"mission":4,"hub":"/d/hub/p/"})", true},
      {R"({"mission":4,"hub":"/d/hub/p","workflow":null})", true},
      {R"({"mission":4,"hub":"/d/hub/p","workflow":"nightly"})", false},
      {R"({"mission":5,"hub":"/d/hub/p"})", false},
      {R"({"mission":4.0,"hub":"/d/hub/p"})", false},
      {R"({"mission":4,"hub":"/d/hub/q"})", false},
      {R"({"mission":4})", false},
      {R"([4])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(session_for_mission(record(c.json), "/d/hub/p", 4), c.matches) << c.json;
}

TEST(WorkflowSweep, RemovesEndedRunSessionsOnly) {
  bm::testing::TempDir data;
  auto session = [&](const char* id, const std::string& meta) {
    fs::create_directories(data / "sessions" / id);
    std::ofstream(data / "sessions" / id / "meta.json") << meta;
  };
  session("ENDED", R"({"workflow":"nightly","workflowPid":)" + std::to_string(dead_pid()) + "}");
  // This process is running, yet the folder must go: the sweep treats its own pid as left over
  // from an earlier run.
  session("OWN", R"({"workflow":"nightly","workflowPid":)" + std::to_string(::getpid()) + "}");
  // Process 1 runs for as long as the system does, so this run is alive even where the test has no
  // right to signal it.
  session("LIVE", R"({"workflow":"nightly","workflowPid":1})");
  session("PLAIN", R"({"id":"PLAIN"})");
  // A record that cannot be parsed does not show a finished run, so the folder stays, as do a
  // folder without a record and a plain file.
  session("BROKEN", "{");
  fs::create_directories(data / "sessions" / "EMPTY");
  std::ofstream(data / "sessions" / "file") << "x";

  EXPECT_EQ(sweep_workflow_sessions(data.path()), 2u);
  EXPECT_FALSE(fs::exists(data / "sessions" / "ENDED"));
  EXPECT_FALSE(fs::exists(data / "sessions" / "OWN"));
  for (const char* kept : {"LIVE", "PLAIN", "BROKEN", "EMPTY", "file"})
    EXPECT_TRUE(fs::exists(data / "sessions" / kept)) << kept;
}

TEST(StepTitles, TakeTheFirstNonBlankLineOfAgentPrompts) {
  workflow::Workflow flow;
  auto step = [](std::string kind, std::optional<std::string> prompt) {
    workflow::Step s;
    s.kind = std::move(kind);
    s.prompt = std::move(prompt);
    return s;
  };
  std::string eighty(80, 'a');
  // Each é takes two bytes, so this is 80 characters in 82 bytes; a limit counted in bytes would
  // cut it too early.
  std::string long_line = std::string(78, 'b') + "éé";  // 80 characters, more bytes
  flow.steps = {step("agent", "\n  \n  Fix the build  \nmore"),
                step("shell", "echo"),
                step("agent", std::nullopt),
                step("agent", " \n "),
                step("agent", eighty),
                step("agent", eighty + "x"),
                step("agent", long_line + "é")};
  // Seven steps give four titles: the shell step, the missing prompt and the blank one are left
  // out. 80 characters stay whole, while 81 become the first 79 plus an ellipsis, 80 again.
  EXPECT_EQ(agent_step_titles(flow), (std::vector<std::string>{"Fix the build", eighty, std::string(79, 'a') + "…",
                                                               std::string(78, 'b') + "é…"}));
}

TEST(ShellTitles, NameGenericShellTitlesTerminal) {
  // Just the whole first word is replaced, so "Shellfish" stays. "Agent  build" also loses its
  // double space, all-capital "AGENT" is kept, and other kinds of session are not touched.
  struct {
    const char* kind;
    const char* title;
    const char* shown;
  } cases[] = {
      {"shell", "Shell", "Terminal"},
      {"Shell", " agent ", "Terminal"},
      {"shell", "Agent  build", "Terminal build"},
      {"shell", "AGENT", "AGENT"},
      {"shell", "Shellfish", "Shellfish"},
      {"shell", "  ", ""},
      {"claude", "Shell", "Shell"},
      {"shell", "에이전트 일", "Terminal 일"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_session_title(c.kind, c.title), c.shown) << c.title;
  // Set after the loop, so the table above is checked before the language changes.
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(shell_session_title("shell", "shell"), "터미널");
}

}  // namespace
}  // namespace bm::agent
