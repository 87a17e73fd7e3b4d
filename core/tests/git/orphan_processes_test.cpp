/*
 * Checks which running processes the orphan scan reports and with what wording. Each test builds a
 * Scene, starts real processes through Orphan or Spawned, and then makes them look left over,
 * either by removing their working folder or by naming app folders in their arguments. The scan
 * may see other processes of the machine too, so a test looks up just the pids it started, through
 * reason_of. A working folder is removed after the process has started, because the fixture
 * changes into it first.
 */
#include "git/orphan_processes.h"

#include <gtest/gtest.h>
#include <optional>

#include "git_fixture.h"
#include "process_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;
using namespace testing;

// A data folder with its worktrees root, and a neutral folder outside both.
struct Scene {
  TempDir data{"bm-orphan-data"};
  TempDir worktrees{"bm-orphan-wt"};
  TempDir outside{"bm-orphan-out"};
  // Must stay below worktrees, whose path it reads: members are initialised in the order they are
  // declared.
  ScopedEnv root{"BRINDLEMOR_WORKTREES", worktrees.path().c_str()};
  std::string data_text = fs::canonical(data.path()).string();

  // A folder that existed when a process started in it and is gone now.
  fs::path removed_folder(const fs::path& parent, std::string_view name) const {
    // Creates the folder and leaves it in place; the test removes it once the process runs there.
    fs::path folder = parent / name;
    fs::create_directories(folder);
    return folder;
  }

  // Runs a fresh scan on each call; nullopt means the scan did not report this pid.
  std::optional<std::string> reason_of(pid_t pid, std::uint64_t min_age = 0) const {
    OrphanScan scan = find_orphan_agent_processes(data.path(), min_age);
    // A scan that looked at nothing would let the tests that expect nullopt pass without proving
    // anything.
    EXPECT_GT(scan.seen, 0u);
    for (const auto& found : scan.found) {
      if (found.pid == static_cast<std::uint32_t>(pid)) return found.reason;
    }
    return std::nullopt;
  }
};

TEST(OrphanScan, ReportsAnOrphanWhoseWorktreeIsGone) {
  Scene scene;
  fs::path folder = scene.removed_folder(scene.worktrees / "repo", "mission-7");
  Orphan orphan(folder, {"sleep", "30"});
  fs::remove_all(folder);
  // canonical() fails on a missing path, so the surviving root is resolved and the removed part is
  // appended as text.
  std::string canonical = fs::canonical(scene.worktrees.path()).string() + "/repo/mission-7";
  EXPECT_EQ(scene.reason_of(orphan.pid()), "its working folder " + canonical + " is gone");
  // Too young for a scan that wants older processes.
  EXPECT_EQ(scene.reason_of(orphan.pid(), 1'000'000), std::nullopt);
}

TEST(OrphanScan, LeavesProcessesWithAParentOrOutsideTheAppFoldersAlone) {
  Scene scene;
  fs::path in_worktree = scene.removed_folder(scene.worktrees.path(), "with-parent");
  // Its parent is this test process, so it is no orphan although its folder goes away as well.
  Spawned attached(in_worktree, {"sleep", "30"});
  fs::path elsewhere = scene.removed_folder(scene.outside.path(), "gone");
  Orphan outside(elsewhere, {"sleep", "30"});
  fs::remove_all(in_worktree);
  fs::remove_all(elsewhere);
  EXPECT_EQ(scene.reason_of(attached.pid()), std::nullopt);
  EXPECT_EQ(scene.reason_of(outside.pid()), std::nullopt);
}

TEST(OrphanScan, NeverReportsThisSystemsOwnPrograms) {
  Scene scene;
  // Same setup as the first test except for the program, so the missing report comes from what is
  // run and not from the folder.
  fs::path program = scene.outside / "Brindlemor-helper";
  fs::copy_file("/bin/sleep", program);
  fs::path folder = scene.removed_folder(scene.worktrees.path(), "own");
  Orphan own(folder, {program.string(), "30"});
  fs::remove_all(folder);
  EXPECT_EQ(scene.reason_of(own.pid()), std::nullopt);
}

TEST(OrphanScan, ReportsCommandLinesNamingOnlyGoneSessions) {
  Scene scene;
  fs::create_directories(scene.data / "sessions/alive_2");
  std::string gone = scene.data_text + "/sessions/abc-1/log.txt";
  std::string alive = scene.data_text + "/sessions/alive_2/log.txt";
  // The trailing ":" keeps sh from replacing itself with sleep, so this pid keeps the full command
  // line. The words after the script are its $0 and $1, which it does not use. Session abc-1 was
  // never created and so counts as gone.
  Orphan only_gone(scene.outside.path(), {"sh", "-c", "sleep 30; :", "sh", gone});
  // One living session among the named ones is enough to spare the process.
  Orphan one_alive(scene.outside.path(), {"sh", "-c", "sleep 30; :", "sh", gone, alive});
  EXPECT_EQ(scene.reason_of(only_gone.pid()), "its command line names session abc-1, whose folder is gone");
  EXPECT_EQ(scene.reason_of(one_alive.pid()), std::nullopt);
}

TEST(OrphanScan, ReportsClaudeCodeShellsOfEndedAgents) {
  Scene scene;
  // The file is never created; the path in the command line alone has to lead to the report.
  std::string snapshot = scene.data_text + "/claude-accounts/work/shell-snapshots/snapshot-zsh.sh";
  Orphan shell(scene.outside.path(), {"sh", "-c", "sleep 30; :", "sh", snapshot});
  EXPECT_EQ(scene.reason_of(shell.pid()), "a Claude Code shell of an ended agent (shell-snapshots command line)");
  // The memo of an earlier scan does not hide it.
  EXPECT_EQ(scene.reason_of(shell.pid()), "a Claude Code shell of an ended agent (shell-snapshots command line)");
}

}  // namespace
}  // namespace bm::git
