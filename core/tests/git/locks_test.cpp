/*
 * Covers how git's lock files are found, waited for and removed, on real repositories and with
 * real processes holding files open. A lock that no other process has open counts as stale and is
 * dropped; a held one is left in place, and the caller gets an error that names the pid.
 * run_git_lock_retry joins the parts: it runs git, takes the lock's path from git's message when
 * needed, waits within the configured patience and runs again. The sweep for old index locks adds
 * a minimum age to the same test for holders.
 */
#include "git/locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/runner.h"
#include "git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Sets the modification time back, so that the age limits can be tested without waiting.
void age_file(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(LockPatience, ComesFromTheRepositoryConfigAndStaysUnderOneSecond) {
  Repo repo;
  // Values above 1000 are cut to 1000, and the same number serves when the text is no number or
  // the key is unset. Zero is kept and means no patience at all.
  struct {
    const char* value;
    long long ms;
  } cases[] = {{"250", 250},   {"+300", 300},  {"0", 0},       {"999", 999},
               {"1000", 1000}, {"5000", 1000}, {"soon", 1000}, {nullptr, 1000}};
  for (const auto& c : cases) {
    if (c.value) {
      repo.git({"config", "brindlemor.lockPatienceMs", c.value});
    } else {
      // Has to follow a row that set the key, because git config --unset fails when there is
      // nothing to remove.
      repo.git({"config", "--unset", "brindlemor.lockPatienceMs"});
    }
    EXPECT_EQ(lock_patience(repo.path()).count(), c.ms) << (c.value ? c.value : "(unset)");
  }
}

TEST(GitDirs, FollowsGitFilesAndCommonDirFiles) {
  Repo repo;
  repo.git({"worktree", "add", "-q", "-b", "side", (repo.path().parent_path() / "linked").string()});
  fs::path linked = repo.path().parent_path() / "linked";
  auto dirs = git_dirs(linked);
  ASSERT_TRUE(dirs);
  // Both sides are made canonical here, since git_dir keeps the path as found. common_dir is
  // compared directly because it is already resolved.
  EXPECT_EQ(fs::canonical(dirs->git_dir), fs::canonical(repo / ".git/worktrees/linked"));
  EXPECT_EQ(dirs->common_dir, fs::canonical(repo / ".git"));

  // A relative gitdir line resolves against the checkout folder.
  bm::testing::TempDir other;
  fs::create_directories(other / "store");
  testing::write_file(other / "co/.git", "gitdir: ../store\n");
  auto relative = git_dirs(other / "co");
  ASSERT_TRUE(relative);
  // The ".." stays in the result: the line is joined to the checkout folder and not folded.
  EXPECT_EQ(relative->git_dir, other / "co/../store");

  // A blank commondir is refused; the index lock is then asked of git.
  testing::write_file(repo / ".git/worktrees/linked/commondir", "  \n");
  EXPECT_FALSE(git_dirs(linked));
  EXPECT_FALSE(git_dirs(repo / "missing"));

  fs::create_directories(repo / "sub");
  // git_dirs looks only at the folder it is given, so a subfolder has no answer. index_lock_path
  // falls back on git, which searches upwards and finds the repository.
  EXPECT_FALSE(git_dirs(repo / "sub"));
  EXPECT_EQ(index_lock_path(repo / "sub"), fs::canonical(repo / ".git") / "index.lock");
  EXPECT_FALSE(index_lock_path(other.path()));
}

TEST(LockHolders, FindsOtherProcessesWithOrWithoutLsof) {
  Repo repo;
  fs::path lock = repo / ".git/index.lock";
  testing::write_file(lock, "");
  EXPECT_EQ(lock_holders(lock), std::vector<uint32_t>{});
  // Another process keeps the file open for as long as this object lives, which gives the lookup a
  // foreign pid to find.
  FileHolder holder(lock);
  EXPECT_EQ(lock_holders(lock), std::vector<uint32_t>{static_cast<uint32_t>(holder.pid())});
  {
    // With this PATH no lsof can be started, so the same pid must come from another source.
    bm::testing::ScopedEnv path("PATH", "/nonexistent");
    EXPECT_EQ(lock_holders(lock), std::vector<uint32_t>{static_cast<uint32_t>(holder.pid())});
  }
  // Our own open file does not count.
  FILE* own = std::fopen((repo / ".git/own.lock").c_str(), "w");
  EXPECT_EQ(lock_holders(repo / ".git/own.lock"), std::vector<uint32_t>{});
  std::fclose(own);
}

TEST(WaitForLock, RemovesAnUnheldLockAndFailsOnAHeldOne) {
  Repo repo;
  fs::path lock = repo / ".git/index.lock";
  testing::write_file(lock, "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  EXPECT_TRUE(wait_for_lock(lock, repo.path(), "test", deadline));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_NE(testing::log_text().find("dropped stale lock " + lock.string() + " so git in " + repo.path().string()),
            std::string::npos);

  testing::write_file(lock, "");
  FileHolder holder(lock);
  // The deadline has already passed, so the held lock gives its error at once. Before that, an
  // unheld lock was removed within its 300 ms.
  auto waited = wait_for_lock(lock, repo.path(), "merge of x", std::chrono::steady_clock::now());
  ASSERT_FALSE(waited);
  // Keeps git's own wording and adds the pid, so is_git_lock_error-style matching and human
  // readers both see a familiar message.
  EXPECT_EQ(waited.error(), "Unable to create '" + lock.string() +
                                "': File exists. Another git process seems to be running in this repository (pid " +
                                std::to_string(holder.pid()) + "), or the lock file may be stale");
  EXPECT_TRUE(fs::exists(lock));

  // A folder in the lock's place is no lock file.
  fs::remove(lock);
  fs::create_directory(lock);
  // Succeeds because there is nothing to wait for; git itself will complain about the folder if it
  // gets in the way.
  EXPECT_TRUE(wait_for_lock(lock, repo.path(), "test", std::chrono::steady_clock::now()));
}

// A file named *.lock in the working tree may be the project's own, so only paths inside the git
// folders may be removed, even when nobody holds the file.
TEST(SweepStaleLock, LeavesLocksOutsideTheGitFoldersAlone) {
  Repo repo;
  testing::write_file(repo / "work.lock", "");
  EXPECT_FALSE(sweep_stale_lock(repo / "work.lock", repo.path()));
  EXPECT_TRUE(fs::exists(repo / "work.lock"));
  testing::write_file(repo / ".git/refs/heads/main.lock", "");
  EXPECT_TRUE(sweep_stale_lock(repo / ".git/refs/heads/main.lock", repo.path()));
}

TEST(GitLockError, RecognisesGitsLockComplaints) {
  struct {
    const char* stderr_text;
    bool lock;
    const char* path;
  } cases[] = {
      {"fatal: Unable to create '/r/.git/index.lock': File exists.\n\nAnother git process seems to be running", true,
       "/r/.git/index.lock"},
      {"error: cannot lock ref 'refs/heads/x': Unable to create '/r/.git/refs/heads/x.lock': File exists.", true,
       "/r/.git/refs/heads/x.lock"},
      {"fatal: Unable to create '/r/.git/index.lock': Is a directory", true, "/r/.git/index.lock"},
      {"fatal: Unable to create '/r/.git/packed-refs.lock': Permission denied", true, "/r/.git/packed-refs.lock"},
      {"fatal: Unable to create '/r/.git/somefile': File exists.", false, nullptr},
      {"fatal: could not open '.lock': No such file", false, nullptr},
      {"fatal: not a git repository", false, nullptr},
  };
  for (const auto& c : cases) {
    GitOutput output = failed_output(c.stderr_text);
    EXPECT_EQ(is_git_lock_error(output), c.lock) << c.stderr_text;
    auto path = lock_path_from_output(output);
    EXPECT_EQ(path.has_value(), c.path != nullptr) << c.stderr_text;
    if (path && c.path) {
      EXPECT_EQ(*path, fs::path(c.path));
    }
    EXPECT_EQ(git_failure(output).kind, c.lock ? MergeError::Kind::Locked : MergeError::Kind::Failed);
  }
  // Both streams are trimmed and joined by a newline, standard output first: "  out \n" and "err"
  // become "out\nerr".
  MergeError failure = git_failure(GitOutput{"  out \n", "err", false});
  EXPECT_EQ(failure.text, "out\nerr");
}

TEST(RunGitLockRetry, RunsOnceAStaleLockIsGone) {
  Repo repo;
  repo.write("a.txt", "a");
  // Nobody has the file open, so it is stale and can be dropped at once, long before the patience
  // runs out.
  testing::write_file(repo / ".git/index.lock", "");
  GitOutput added = run_git_lock_retry({"add", "a.txt"}, repo.path(), "test add");
  EXPECT_TRUE(added.ok) << added.stderr_text;
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\n");

  // A ref lock git itself names is waited for and dropped too.
  std::string first = repo.head();
  repo.write("b.txt", "b");
  // Puts main one commit ahead, so that moving it back to the first commit is a change that
  // repo.head() can show.
  std::string second = repo.commit_all("second");
  testing::write_file(repo / ".git/refs/heads/main.lock", "");
  GitOutput moved = run_git_lock_retry({"update-ref", "refs/heads/main", first}, repo.path(), "test ref");
  EXPECT_TRUE(moved.ok) << moved.stderr_text;
  EXPECT_EQ(repo.head(), first);
  EXPECT_NE(testing::log_text().find("test ref in " + repo.path().string() + " hit a lock: "), std::string::npos);
}

TEST(RunGitLockRetry, GivesUpOnAHeldLockAfterThePatience) {
  Repo repo;
  // Keeps the wait below the default of 1000 ms, and shows that the retry reads its patience from
  // this repository.
  repo.git({"config", "brindlemor.lockPatienceMs", "900"});
  fs::path lock = repo / ".git/refs/heads/main.lock";
  testing::write_file(lock, "");
  FileHolder holder(lock);
  GitOutput moved = run_git_lock_retry({"update-ref", "refs/heads/main", "HEAD"}, repo.path(), "test held");
  EXPECT_FALSE(moved.ok);
  // The text is the one wait_for_lock builds, with the pid, and takes the place of git's own
  // message.
  EXPECT_EQ(moved.stderr_text, "Unable to create '" + lock.string() +
                                   "': File exists. Another git process seems to be running in this repository (pid " +
                                   std::to_string(holder.pid()) + "), or the lock file may be stale");
  EXPECT_NE(testing::log_text().find("test held in " + repo.path().string() + " waits: " + lock.string() +
                                     " is open in pid " + std::to_string(holder.pid())),
            std::string::npos);

  // Failures that are not about locks come back at once.
  GitOutput other = run_git_lock_retry({"rev-parse", "--verify", "nope"}, repo.path(), "test other");
  EXPECT_EQ(other.stderr_text, "fatal: Needed a single revision");
}

TEST(RunGitLockRetry, BoundsEachRunByTheGitTimeLimit) {
  Repo repo;
  bm::testing::ScopedEnv limit("BRINDLEMOR_GIT_TIMEOUT_MS", "200");
  // The alias starts a shell command that sleeps far beyond the 200 ms limit. The message names
  // the first argument, here "-c", and gives the limit in seconds.
  GitOutput hung = run_git_lock_retry({"-c", "alias.hang=!sleep 30", "hang"}, repo.path(), "test hang");
  EXPECT_FALSE(hung.ok);
  EXPECT_EQ(hung.stderr_text, "git -c timed out after 0.2s");
}

TEST(SweepStaleIndexLocks, RemovesOldUnheldIndexLocksOfEveryWorktree) {
  Repo repo;
  fs::path linked = repo.path().parent_path() / "wt";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  fs::path main_lock = repo / ".git/index.lock";
  fs::path linked_lock = repo / ".git/worktrees/wt/index.lock";
  testing::write_file(main_lock, "");
  testing::write_file(linked_lock, "");
  // One second on either side of the 60-second limit: the main lock at 59 is too young and stays,
  // the linked one at 61 goes. The linked lock is found from the main checkout's path.
  age_file(main_lock, std::chrono::seconds(59));
  age_file(linked_lock, std::chrono::seconds(61));
  EXPECT_EQ(sweep_stale_index_locks(repo.path(), std::chrono::seconds(60)), 1u);
  EXPECT_TRUE(fs::exists(main_lock));
  EXPECT_FALSE(fs::exists(linked_lock));
  EXPECT_NE(testing::log_text().find("swept stale index.lock " + linked_lock.string() + " (age 61s)"),
            std::string::npos);

  // Now old enough, so the holder alone protects it. Once the inner block ends and the file is
  // released, the same call removes it.
  age_file(main_lock, std::chrono::seconds(120));
  {
    FileHolder holder(main_lock);
    EXPECT_EQ(sweep_stale_index_locks(repo.path(), std::chrono::seconds(60)), 0u);
  }
  EXPECT_EQ(sweep_stale_index_locks(repo.path(), std::chrono::seconds(60)), 1u);
  // A folder that does not exist counts as nothing swept, not as an error.
  EXPECT_EQ(sweep_stale_index_locks(repo / "nothing", std::chrono::seconds(60)), 0u);
}

// A trailing slash makes no difference, and a folder lies within itself. /a/bc starts with the
// same letters as /a/b but is another component, so a plain prefix comparison would be wrong.
TEST(GitPathWithin, ComparesByWholeComponents) {
  EXPECT_TRUE(git_path_within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(git_path_within("/a/b", "/a/b"));
  EXPECT_FALSE(git_path_within("/a/bc", "/a/b"));
  EXPECT_EQ(comparable_path("C:\\x\\y\\"), "C:/x/y");
}

}  // namespace
}  // namespace bm::git
