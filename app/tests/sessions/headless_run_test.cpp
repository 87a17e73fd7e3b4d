// Window-less agent runs as real child processes: where and how the tool runs, the notes
// a failed run leaves on its issue, and the time limit that ends the whole process group.
#include "sessions/headless_run.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "../../../core/tests/git/git_fixture.h"
#include "agent/session_helpers.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::sessions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using bm::testing::read_text;

// Gone, or a zombie waiting for whoever adopted it.
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists. Other errors, such as a
  // lack of permission, mean that it does, so ESRCH alone counts as gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A zombie still answers signal 0, so its state has to be read from /proc.
  auto status = read_text(fmt::format("/proc/{}/status", pid));
  return status.find("State:\tZ") != std::string::npos;
}

// Gives each test a hub with one issue, a worktree folder and a start request that joins them.
// Tests change their own copy of the request and swap the agent tool for a shell script.
class HeadlessRunTest : public ::testing::Test {
 protected:
  // EXPECT is used because an ASSERT returns from its function and does not compile in a
  // constructor. If the issue cannot be made, number stays 0.
  HeadlessRunTest() {
    fs::create_directories(hub);
    fs::create_directories(worktree);
    std::ofstream(hub / "ticket-prefix") << "BRD\n";
    auto issue = hub::create_issue(hub, "Fix the login", "", "Me");
    EXPECT_TRUE(issue) << issue.error();
    if (issue) number = issue->id;
  }

  // The author is the name that comments() filters by and the log lines carry. The prompt is 13
  // characters long, which the first test expects in the log, so changing either one means
  // changing those checks.
  MissionSessionStart start() const {
    MissionSessionStart s;
    s.engine = "claude";
    s.effort = "high";
    s.directory = worktree.string();
    s.project_folder = (work / "project").string();
    s.prompt = "fix the login";
    s.author = "Claude 3F2A";
    s.hub = hub.string();
    s.issue = static_cast<std::uint64_t>(number);
    s.model = "opus";
    return s;
  }

  // The tool is a shell script given as its one-shot command line.
  static HeadlessRunOptions script(std::string text) {
    // The command builder ignores the request and the prompt and returns the given script. It
    // holds its own copy of the text, because it is called after this function has returned.
    HeadlessRunOptions options;
    options.command = [text](const MissionSessionStart&, const std::string&) {
      return std::optional<std::vector<std::string>>({"/bin/sh", "-c", text});
    };
    return options;
  }

  // Gives only the notes written under the agent's name, oldest first as stored, so the last one
  // belongs to the latest run. An issue that cannot be read gives an empty list.
  std::vector<std::string> comments() const {
    std::vector<std::string> texts;
    if (auto issue = hub::read_hub_issue(hub, number))
      for (const auto& c : issue->comments)
        if (c.author == "Claude 3F2A") texts.push_back(c.text);
    return texts;
  }

  // Each test its own data folder, so one test's run folders never show in another.
  bm::testing::TempDir data{"bm-data"};
  // Declared after the folder it points to, so the variable is restored before the folder is
  // removed.
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::TempDir work{"headless"};
  fs::path hub = work / "hub";
  fs::path worktree = work / "tree";
  std::int64_t number = 0;
};

// The script writes down what it sees from inside the run, and the test compares that with the
// request, the registration file and the log.
TEST_F(HeadlessRunTest, TheToolRunsInTheWorktreeWithItsOwnRegisteredFolder) {
  bm::testing::LogSince log;
  // The output path is relative, so the file turns up in the worktree only if the tool was started
  // there. Each value gets its own line, in the order it is read back below.
  auto options = script(R"(printf '%s\n%s\n%s\n%s\n' "$PWD" "$ZOR_IPC_DIR" "$ZOR_ENGINE" "$BRINDLEMOR_MODEL" > seen.txt)");
  EXPECT_TRUE(run_agent_headless(start(), system::data_dir(), "all", options)) << log.text();

  std::istringstream seen(read_text(worktree / "seen.txt"));
  std::string cwd, ipc, engine, model;
  std::getline(seen, cwd);
  std::getline(seen, ipc);
  std::getline(seen, engine);
  std::getline(seen, model);
  // Both sides are resolved, because the shell may report the folder with its symbolic links
  // followed.
  EXPECT_EQ(fs::canonical(cwd), fs::canonical(worktree));
  // The run folder lies directly under desktop-agents, and its name starts with the issue number
  // and a dash.
  EXPECT_EQ(fs::path(ipc).parent_path(), system::data_dir() / "desktop-agents");
  EXPECT_TRUE(fs::path(ipc).filename().string().starts_with(fmt::format("{}-", number))) << ipc;
  // Read from the folder the tool itself was given, so this also shows that the registration and
  // the run share one folder.
  auto registration = Json::parse(read_text(fs::path(ipc) / "hub.json"), nullptr, false);
  EXPECT_EQ(registration.value("directory", ""), hub.string());
  EXPECT_EQ(registration.value("author", ""), "Claude 3F2A");
  EXPECT_EQ(engine, "claude");
  EXPECT_EQ(model, "opus");
  EXPECT_TRUE(log.has(fmt::format("issue: #{} agent Claude 3F2A starts in {} (claude, effort high, request 13 chars)",
                                  number, worktree.string())))
      << log.text();
  EXPECT_TRUE(log.has(fmt::format("issue: #{} agent Claude 3F2A ended well after", number))) << log.text();
  // A run that ends well leaves no note on the issue.
  EXPECT_TRUE(comments().empty());
}

TEST_F(HeadlessRunTest, TheToolIsFoundOnTheAgentPathAfterAProfileResetsPath) {
  // A login profile that sets PATH afresh, as Debian's /etc/profile does, and a tool
  // found only in a folder in front of this process's PATH.
  bm::testing::TempDir own_home{"headless-home"};
  bm::testing::write_file(own_home / ".profile", "PATH=/usr/bin:/bin\nexport PATH\n");
  bm::testing::ScopedEnv user{"HOME", own_home.path().c_str()};
  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  bm::testing::TempDir tools{"headless-tools"};
  // Prints every argument followed by a bar, so an argument that was split or expanded on the way
  // would show. The second line holds the PATH the tool ended up with.
  bm::testing::write_executable(tools / "bm-only-here",
                                "#!/bin/sh\n{ printf '%s|' \"$@\"; echo; echo \"$PATH\"; } > seen.txt\n");
  bm::testing::ScopedEnv path{"PATH", (tools.path().string() + ":" + std::getenv("PATH")).c_str()};
  // The quote, the dollar sign, the semicolon and the backticks would each change the command if
  // the text passed through a shell unquoted.
  const std::string task = "it's $HOME; `x`";
  HeadlessRunOptions options;
  options.command = [task](const MissionSessionStart&, const std::string&) {
    return std::optional<std::vector<std::string>>({"bm-only-here", "-p", task});
  };
  auto s = start();
  // Covers a request without a model, which is optional.
  s.model.reset();
  bm::testing::LogSince log;
  ASSERT_TRUE(run_agent_headless(s, system::data_dir(), "all", options))
      << log.text() << fmt::format("{}", fmt::join(comments(), "\n"));
  std::istringstream seen(read_text(worktree / "seen.txt"));
  std::string args, seen_path;
  std::getline(seen, args);
  std::getline(seen, seen_path);
  // The task must arrive as one argument with its text unchanged.
  EXPECT_EQ(args, "-p|" + task + "|");
  // The profile ran, and the agent search path came back in front of what it set.
  EXPECT_TRUE(agent::agent_path().starts_with(tools.path().string() + ":"));
  // The tail is exactly what the profile sets, which proves that it ran; the front is the path
  // that had to be put back for bm-only-here to be found.
  EXPECT_EQ(seen_path, agent::agent_path() + ":/usr/bin:/bin");
}

TEST_F(HeadlessRunTest, AFailedRunIsNotedOnItsIssueWithTheEndOfItsOutput) {
  struct Case {
    std::string script;
    std::string note;
  };
  // A silent failure gives just the exit status. With output, the text follows after a colon, its
  // lines kept and its final newline dropped.
  for (const Case& c : {Case{"exit 1", "The agent could not finish: exit 1"},
                        Case{"echo starting; echo the build broke; exit 3",
                             "The agent could not finish: exit 3: starting\nthe build broke"}}) {
    bm::testing::LogSince log;
    EXPECT_FALSE(run_agent_headless(start(), system::data_dir(), "all", script(c.script)));
    // Must stop the test when the list is empty, because back() on an empty vector is undefined.
    ASSERT_FALSE(comments().empty()) << c.script;
    EXPECT_EQ(comments().back(), c.note);
    EXPECT_TRUE(log.has(fmt::format("issue: #{} agent Claude 3F2A failed: ", number))) << log.text();
  }
  // Both cases share one issue, so two notes in all means that each failed run left exactly one.
  EXPECT_EQ(comments().size(), 2u);
}

// No command is supplied in the options, so the run has to find one for the engine itself. The
// missing folder at the end shows that it gives up before preparing anything for a run.
TEST_F(HeadlessRunTest, AnEngineWithoutAOneShotCommandStartsNothing) {
  auto s = start();
  s.engine = "shell";
  EXPECT_FALSE(run_agent_headless(s, system::data_dir(), "all"));
  EXPECT_EQ(comments(), std::vector<std::string>{"The agent could not finish: no command for shell"});
  EXPECT_FALSE(fs::exists(system::data_dir() / "desktop-agents"));
}

TEST_F(HeadlessRunTest, ARunPastItsTimeLimitIsStoppedWithEveryProcessItStarted) {
  // The shell starts a long sleep in the background, records the sleep's id from $! and its own
  // from $$, then waits so that both are alive when the limit comes.
  auto options = script("sleep 600 & echo $! > child.pid; echo $$ > tool.pid; wait");
  // Far shorter than the 600 second sleep, yet long enough for the shell to write both files;
  // std::stoi below throws on an empty text.
  options.limit = 500ms;
  options.grace = 200ms;
  EXPECT_FALSE(run_agent_headless(start(), system::data_dir(), "all", options));
  auto tool = std::stoi(read_text(worktree / "tool.pid"));
  auto child = std::stoi(read_text(worktree / "child.pid"));
  // Both are reaped by now or zombies of init a moment away from it.
  for (int i = 0; i < 100 && !(process_gone(tool) && process_gone(child)); ++i) std::this_thread::sleep_for(20ms);
  // The loop above has allowed up to 100 pauses of 20 ms, about two seconds, for both to
  // disappear.
  EXPECT_TRUE(process_gone(tool));
  EXPECT_TRUE(process_gone(child)) << "the tool's own child outlived the limit";
  ASSERT_FALSE(comments().empty());
  // Only the beginning is compared, so whatever text follows it does not matter.
  EXPECT_TRUE(comments().back().starts_with("The agent could not finish: stopped at its time limit"))
      << comments().back();
}

TEST_F(HeadlessRunTest, AMissionAtItsUsageLimitGoesOnWithTheEngineTheResumeHandsItTo) {
  // A real project behind the hub, its mission on claude, and codex installed beside it.
  bm::testing::TempDir project{"headless-project"};
  bm::git::testing::git_ok(project.path(), {"init", "-q", "-b", "main"});
  // A new repository has no commit for main to point to; the empty one gives the mission a
  // starting point.
  bm::git::testing::git_ok(project.path(), {"commit", "-q", "--allow-empty", "-m", "first"});
  fs::path other_hub = work / "project-hub";
  ASSERT_TRUE(hub::create_hub_folder(other_hub, project.path()));
  auto opened = mission::open_hub(other_hub);
  ASSERT_TRUE(opened) << opened.error();
  auto made = mission::create_mission(*opened, "Fix the login", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  // The mission is made to look as if it were already under way with this agent in this worktree,
  // and saved so that the run finds that state on disk.
  made->status = "running";
  made->queued = false;
  made->agent = "Claude 3F2A";
  made->directory = worktree.string();
  ASSERT_TRUE(hub::save_mission(other_hub, *made));
  bm::testing::TempDir tools{"headless-tools"};
  // It only has to be found on PATH as an installed tool; the command that runs for either engine
  // is still the script in the options.
  fs::create_symlink("/bin/true", tools / "codex");
  bm::testing::ScopedEnv path{"PATH", (tools.path().string() + ":" + std::getenv("PATH")).c_str()};

  auto s = start();
  s.hub = other_hub.string();
  s.project_folder = project.path().string();
  // The run belongs to the mission this time, so the fixture's issue number is cleared.
  s.mission = static_cast<std::uint64_t>(made->id);
  s.issue = 0;
  // Appends one line per run, so both runs leave their trace. For claude the test in brackets
  // fails and the script prints the limit message and exits with 1; for another engine it succeeds
  // and the right-hand side is skipped.
  auto options = script(R"(echo "$ZOR_ENGINE $ZOR_IPC_DIR" >> runs.txt; [ "$ZOR_ENGINE" != claude ] || )"
                        R"({ echo "You've hit your usage limit. Try again later."; exit 1; })");
  bm::testing::LogSince log;
  EXPECT_TRUE(run_agent_headless(s, system::data_dir(), "all", options)) << log.text();

  // Reads four words, an engine and a folder for each run. Had there been no second run, its two
  // words would stay empty and the codex check would fail.
  std::istringstream runs(read_text(worktree / "runs.txt"));
  std::string first_engine, first_ipc, second_engine, second_ipc;
  runs >> first_engine >> first_ipc >> second_engine >> second_ipc;
  EXPECT_EQ(first_engine, "claude");
  EXPECT_EQ(second_engine, "codex") << log.text();
  EXPECT_NE(first_ipc, second_ipc) << "the replacement run has its own folder";
  // The change of engine must also be written to the mission's file, not just used for the second
  // run.
  EXPECT_EQ(hub::read_mission_file(other_hub, made->id)->extra.find("engine")->get<std::string>(), "codex");
}

}  // namespace
}  // namespace bm::app::sessions
