// `brindlemor-zor board-tidy` run as the real companion against a git project whose hub
// lies in the test's data folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "hub/record_caches.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "workflow/default_workflows.h"
#include "workflow/workflow_store.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using testing::run_zor;
using testing::ZorRun;

// Runs the real companion in child processes against a temporary home, hub and git repository, and
// compares exit status, stdout and stderr with the expected text. The fixture points
// BRINDLEMOR_HOME at the temporary home, and tidy hands the same folder to the child, so both
// processes work on the same hub. Tests seed to do tickets with put_todo and then run the command;
// board-tidy.json in the hub is the state that carries from a mark to a later check. The last test
// reaches the same command through a stored workflow and counts the log lines it leaves.
constexpr std::string_view kUsage = "Usage: brindlemor-zor board-tidy --check|--mark [--project <path>]\n";

// Runs the child in another folder: the command falls back on its working folder.
class InFolder {
 public:
  // m_back is set before the body changes the folder, so it holds the old one. The destructor goes
  // back even when a failed assertion leaves the scope early.
  explicit InFolder(const fs::path& folder) : m_back(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(m_back); }

 private:
  fs::path m_back;
};

class BoardTidyCommand : public ::testing::Test {
 protected:
  BoardTidyCommand() : m_home_env("BRINDLEMOR_HOME", (m_home.path() / ".brindlemor").c_str()) {
    // Resolves symbolic links in the temporary path, so the path given to hub_folder_name matches
    // what a child started there sees as its working folder.
    project = fs::canonical(repo.path());
    hub = hub::hub_folder_name(project, system::data_dir());
    EXPECT_TRUE(hub::create_hub_folder(hub, project));
  }

  void put_todo(int id) {
    bm::testing::write_file(hub / "issues" / fmt::format("{}.json", id),
                            fmt::format(R"({{"id":{},"title":"T","body":"","status":"todo","assignee":"",)"
                                        R"("created":1,"updated":2,"comments":[]}})",
                                        id));
  }

  // The command with BRINDLEMOR_PROJECT set (a value) or removed (none).
  ZorRun tidy(std::vector<std::string> args, std::optional<std::string> named = std::nullopt) {
    args.insert(args.begin(), "board-tidy");
    return run_zor(args, {},
                   {{"BRINDLEMOR_HOME", system::data_dir().string()},
                    {"HOME", m_home.path().string()},
                    {"BRINDLEMOR_PROJECT", named}});
  }

  bool marked() const { return fs::exists(hub / "board-tidy.json"); }

  // Must stay ahead of m_home_env, whose initialiser reads this path. Destruction runs in reverse,
  // so the variable is restored before the folder goes.
  bm::testing::TempDir m_home{"bm-board-tidy"};
  bm::testing::ScopedEnv m_home_env;
  git::testing::Repo repo{"shop"};
  fs::path project, hub;
};

TEST_F(BoardTidyCommand, AWrongCommandLineGetsTheUsageAndTwoBeforeAnythingIsWritten) {
  ASSERT_EQ(kUsage.size(), 67u);
  put_todo(1);
  // In turn: no mode at all, a project without a mode, a mode followed by --project without its
  // value (twice), an unknown option, a bare word and a short option.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--project", project.string()},
      {"--check", "--project"},
      {"--mark", "--project"},
      {"--mark", "--verbose"},
      {"--mark", "check"},
      {"-m"},
  };
  for (const auto& args : wrong) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    // The variable names a valid project with a ticket, so the refusal can only come from the
    // arguments.
    auto run = tidy(args, project.string());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(marked());
}

TEST_F(BoardTidyCommand, TheLaterModeWinsAndTheExitCodeIsTheVerdict) {
  put_todo(1);
  put_todo(2);
  auto check = tidy({"--mark", "--check", "--project", project.string()});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(check.out, "due: 2 to do tickets, no tidy was made yet\n");
  EXPECT_FALSE(marked());

  // The last value wins for --project too: "elsewhere" is dropped in favour of the second path.
  auto mark = tidy({"--check", "--mark", "--project", "elsewhere", "--project", project.string()});
  EXPECT_EQ(mark.status, 0) << mark.err;
  EXPECT_EQ(mark.out, "marked: 2 to do tickets\n");
  // The fingerprint is the head commit followed by id@updated pairs, with three decimals and
  // joined by semicolons.
  EXPECT_EQ(bm::testing::read_text(hub / "board-tidy.json"),
            fmt::format(R"({{"fingerprint":"head {};1@2.000;2@2.000"}})", repo.head()));

  auto fresh = tidy({"--check"}, project.string());
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "fresh: 2 to do tickets, neither they nor the code changed since the last tidy\n");

  // A commit changes the head while the ticket pairs stay the same, so the reason given is the
  // code and not the tickets.
  repo.write("more.txt", "x\n");
  repo.commit_all("more");
  auto moved = tidy({"--check"}, project.string());
  EXPECT_EQ(moved.status, 1);
  EXPECT_EQ(moved.out, "due: 2 to do tickets, the code moved since the last tidy\n");

  // A folder where the file goes: the mark cannot be written.
  fs::remove(hub / "board-tidy.json");
  // The inner folder makes board-tidy.json a non-empty directory, which a plain remove cannot
  // clear away either.
  fs::create_directories(hub / "board-tidy.json" / "keep");
  auto failed = tidy({"--mark"}, project.string());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.starts_with("could not write board-tidy.json: ")) << failed.err;
}

TEST_F(BoardTidyCommand, TheProjectIsTheOptionElseANonBlankVariableElseTheWorkingFolder) {
  put_todo(1);
  // The output tells which project was picked: this one has a ticket and is due with exit 1, while
  // the other folder has none and is fresh with exit 0.
  const std::string due = "due: 1 to do tickets, no tidy was made yet\n";
  const std::string empty = "fresh: no ticket in to do\n";
  bm::testing::TempDir elsewhere{"bm-board-elsewhere"};
  struct Case {
    const char* name;
    fs::path cwd;
    std::vector<std::string> args;
    std::optional<std::string> named;
    int status;
    std::string out;
  } cases[] = {
      {"the variable", elsewhere.path(), {"--check"}, project.string(), 1, due},
      {"the working folder", project, {"--check"}, std::nullopt, 1, due},
      {"a blank variable", project, {"--check"}, " \t ", 1, due},
      {"the variable over the folder", project, {"--check"}, elsewhere.path().string(), 0, empty},
      {"the option over both",
       elsewhere.path(),
       {"--check", "--project", project.string()},
       elsewhere.path().string(),
       1,
       due},
      // An empty option stays the empty path: neither the variable nor this project.
      {"an empty option", elsewhere.path(), {"--check", "--project", ""}, project.string(), 0, empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass, so the old working folder is back before the next case and before the
    // temporary folder is deleted.
    InFolder in(c.cwd);
    auto run = tidy(c.args, c.named);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

// The default board tidy workflow's check, run by the real workflow runner on the real
// companion: a fresh board skips the agent step and the mark step runs.
TEST_F(BoardTidyCommand, TheDefaultWorkflowSkipsItsAgentWhileTheBoardIsFresh) {
  put_todo(3);
  ASSERT_EQ(tidy({"--mark"}, project.string()).status, 0);
  const fs::path flows = system::data_dir() / "workflows" / hub.filename();
  workflow::Workflow draft;
  draft.name = "tidy";
  draft.steps = workflow::board_tidy_steps();
  draft.routine.kind = "none";
  draft.created = workflow::workflow_time_now();
  auto made = workflow::write_new_workflow(flows, std::move(draft));
  ASSERT_TRUE(made) << made.error();

  // The steps name the companion by its plain name and run in a login shell whose profile
  // sets PATH afresh, as Debian's does: the runner's search path still holds its folder.
  bm::testing::write_file(m_home.path() / ".profile", "PATH=/usr/bin:/bin\nexport PATH\n");
  // Started after the mark made above, so the single "tidy marked" line counted below can only
  // come from the workflow's own mark step.
  bm::testing::LogSince log;
  auto run = run_zor({"workflow", "run", project.string(), std::to_string(made->id), hub.string()}, {},
                     {{"BRINDLEMOR_HOME", system::data_dir().string()},
                      {"HOME", m_home.path().string()},
                      {"BRINDLEMOR_PROJECT", std::nullopt}});
  EXPECT_EQ(run.status, 0) << run.err;
  // The check's exit 0 skips the agent, and the run still counts as succeeded.
  EXPECT_EQ(run.err, fmt::format("workflow {} run 1: succeeded, 2 steps\n", made->id));
  const std::string name = hub.filename().string();
  EXPECT_EQ(
      log.count(fmt::format("board: tidy check in {}: 1 to do tickets unchanged since the last tidy (exit 0)", name)),
      1u)
      << log.text();
  EXPECT_EQ(log.count(fmt::format("board: tidy marked in {}: 1 to do tickets", name)), 1u);
}

}  // namespace
}  // namespace bm::mcp
