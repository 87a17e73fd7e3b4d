/*
 * Checks how git is started as a child process and how its result is reported: the time limit, the
 * choice of program and PATH, the environment, the output clean-up and the log lines. A run
 * returns an ok flag with both output texts, and a failed start or a timeout comes back in that
 * same form with its message in the stderr text. Several tests change the process's environment,
 * which ScopedEnv holds for one block, so an override must not outlive the check it is for.
 */
#include "git/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/command.h"
#include "git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

using testing::Repo;

TEST(GitTimeLimit, ReadsMillisecondsOrFallsBackTo120Seconds) {
  // Blanks around the number and a leading plus are accepted. Zero, negative, fractional and
  // unreadable values fall back to 120,000 ms, as does the twenty-digit number, which overflows 64
  // bits instead of being cut to the largest limit.
  struct {
    const char* value;
    long long ms;
  } cases[] = {
      {" 2500 ", 2500},  {"+2500", 2500}, {"1", 1},     {"0", 120000}, {"-5", 120000},
      {"2.5", 120000},   {"abc", 120000}, {"", 120000}, {"+", 120000}, {"99999999999999999999", 120000},
      {nullptr, 120000},
  };
  for (const auto& c : cases) {
    // A null value stands for a variable that is not set, which is a different case from the empty
    // one.
    bm::testing::ScopedEnv env("BRINDLEMOR_GIT_TIMEOUT_MS", c.value);
    EXPECT_EQ(git_time_limit().count(), c.ms) << (c.value ? c.value : "(unset)");
  }
}

TEST(GitCommand, BuildsThePathFromTheCurrentOneAndTheUsualFolders) {
  {
    bm::testing::ScopedEnv path("PATH", nullptr);
    EXPECT_TRUE(git_child_path().ends_with("/usr/bin:/bin:/usr/sbin:/sbin"));
  }
  {
    // The empty entry and the repeated /usr/bin are dropped, while the relative "bin" keeps its
    // place.
    bm::testing::ScopedEnv path("PATH", "/usr/bin::/usr/bin:bin");
    std::string child = git_child_path();
    EXPECT_TRUE(child.starts_with("/usr/bin:bin:")) << child;
    // The search stops at the relative entry; /usr/bin holds git here.
    EXPECT_EQ(git_command({}, "/").program, "/usr/bin/git");
  }
  {
    bm::testing::ScopedEnv path("PATH", "bin:/usr/bin");
    // The relative entry comes first here, so the search ends before it reaches /usr/bin and the
    // bare name is left.
    EXPECT_EQ(git_command({}, "/").program, "git");
  }
  {
    // A folder of the home that exists joins the PATH after the current entries.
    std::filesystem::create_directories(std::filesystem::path(std::getenv("HOME")) / ".cargo/bin");
    bm::testing::ScopedEnv path("PATH", "/usr/bin");
    // The usual folders follow the current entries, and /usr/bin is not repeated although it is
    // one of them.
    EXPECT_EQ(git_child_path(),
              "/usr/bin:" + std::string(std::getenv("HOME")) + "/.cargo/bin:/usr/local/bin:/bin:/usr/sbin:/sbin");
  }
}

TEST(GitCommand, PreparesArgumentsAndEnvironment) {
  auto command = git_command({"status"}, "/x");
  // The option must come before the subcommand, where git reads its own options. It makes git
  // print paths with non-ASCII letters unescaped.
  EXPECT_EQ(command.args, (Args{"-c", "core.quotepath=false", "status"}));
  EXPECT_EQ(command.cwd, std::filesystem::path("/x"));
  EXPECT_EQ(command.stdin_mode, reliability::ChildCommand::Stdin::null);
  std::map<std::string, std::string> set(command.env_set.begin(), command.env_set.end());
  // With prompts off git fails instead of waiting for a password that nobody can type. The C
  // locale keeps its messages in English, which matters wherever their text is compared.
  EXPECT_EQ(set["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(set["GIT_PAGER"], "cat");
  EXPECT_EQ(set["LC_ALL"], "C");
}

TEST(RunGit, IgnoresTheCallersRepositoryVariables) {
  Repo repo;
  // Git prefers these variables to the folder it runs in, so the call can only succeed if they are
  // kept from the child.
  bm::testing::ScopedEnv dir("GIT_DIR", "/nonexistent/.git");
  bm::testing::ScopedEnv tree("GIT_WORK_TREE", "/nonexistent");
  GitOutput output = run_git({"rev-parse", "--show-toplevel"}, repo.path());
  EXPECT_TRUE(output.ok) << output.stderr_text;
  EXPECT_EQ(output.stdout_text, std::filesystem::canonical(repo.path()).string() + "\n");
}

TEST(RunGit, NeverRunsTheProjectsOwnGitFromADotInThePath) {
  // The companion runs in the project folder, as an agent tool starts it there.
  Repo repo;
  std::filesystem::path marker = repo.path().parent_path() / "fake-git-ran";
  repo.write("git", "#!/bin/sh\necho ran >> '" + marker.string() + "'\n");
  std::filesystem::permissions(repo / "git", std::filesystem::perms::owner_all);
  auto before = std::filesystem::current_path();
  // Changes the folder of the whole process, so it has to be set back at the end for the tests
  // that follow.
  std::filesystem::current_path(repo.path());
  // The first value has no absolute folder at all, so it works only because the usual folders are
  // added to the PATH.
  for (const char* path : {".", ".:/usr/bin:/bin", "./:/usr/bin"}) {
    bm::testing::ScopedEnv env("PATH", path);
    GitOutput output = run_git({"rev-parse", "--show-toplevel"}, repo.path());
    EXPECT_TRUE(output.ok) << path << ": " << output.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(marker)) << path;
  }
  std::filesystem::current_path(before);
}

TEST(RunGit, ConvertsLineEndsAndTrimsStderr) {
  Repo repo;
  repo.write("crlf.txt", "one\r\ntwo\r\n");
  // With autocrlf off the CRs are stored in the blob. The LF-only text below is therefore the work
  // of run_git and not of git.
  repo.git({"-c", "core.autocrlf=false", "add", "crlf.txt"});
  repo.git({"commit", "-q", "-m", "crlf"});
  GitOutput shown = run_git({"show", "HEAD:crlf.txt"}, repo.path());
  EXPECT_TRUE(shown.ok);
  EXPECT_EQ(shown.stdout_text, "one\ntwo\n");

  GitOutput failed = run_git({"rev-parse", "--verify", "no-such-ref"}, repo.path());
  EXPECT_FALSE(failed.ok);
  // The full comparison also shows that the line end git prints after its message is gone.
  EXPECT_EQ(failed.stderr_text, "fatal: Needed a single revision");
}

TEST(RunGit, AFolderThatCannotBeEnteredIsAFailedStart) {
  // The child cannot change into its folder, so git never runs. The caller gets the system's error
  // text in place of git's own.
  GitOutput output = run_git({"status"}, "/nonexistent/folder");
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(output.stderr_text, "git could not be started: No such file or directory");
  EXPECT_NE(testing::log_text().find("could not start git status in /nonexistent/folder: No such file or directory"),
            std::string::npos);
  GitOutput empty = run_git({}, "/nonexistent/folder2");
  // With no arguments the subcommand is empty, which leaves two spaces in the line.
  EXPECT_NE(testing::log_text().find("could not start git  in /nonexistent/folder2"), std::string::npos);
}

TEST(RunGitLogged, LogsOnlyFailures) {
  Repo repo;
  GitOutput ok = run_git_logged({"rev-parse", "HEAD"}, repo.path(), "test-ok");
  EXPECT_TRUE(ok.ok);
  GitOutput failed =
      run_git_timed_logged({"rev-parse", "--verify", "nope"}, repo.path(), "test-fail", std::chrono::seconds(30));
  EXPECT_FALSE(failed.ok);
  std::string log = testing::log_text();
  EXPECT_EQ(log.find("test-ok:"), std::string::npos);
  EXPECT_NE(log.find("test-fail: git rev-parse --verify nope failed in " + repo.path().string() +
                     ": fatal: Needed a single revision"),
            std::string::npos);
}

TEST(RunGitTimed, EndsAHungGitAndSweepsTheIndexLockItLeft) {
  Repo repo;
  // A lock no process holds, as a killed git leaves it.
  testing::write_file(repo / ".git/index.lock", "");
  // The alias sleeps far longer than the limit. It runs as a child of git, so the whole process
  // group has to be ended, or the sleep would live on.
  GitOutput output = run_git_timed({"-c", "alias.hang=!sleep 30", "hang"}, repo.path(), std::chrono::milliseconds(200));
  EXPECT_FALSE(output.ok);
  // The message names the first argument, here "-c", while the log line carries the whole command.
  EXPECT_EQ(output.stderr_text, "git -c timed out after 0.2s");
  std::string log = testing::log_text();
  EXPECT_NE(log.find("git -c alias.hang=!sleep 30 hang in " + repo.path().string() +
                     " timed out after 0.2s; terminated process group"),
            std::string::npos);
  EXPECT_NE(log.find("hung after"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(repo / ".git/index.lock"));
  EXPECT_NE(log.find("dropped stale lock " + (repo / ".git/index.lock").string()), std::string::npos);
}

TEST(RunGitTimed, KeepsWhatTheChildSaidBeforeTheLimit) {
  Repo repo;
  // Both echoes come before the sleep, so their text is already in the pipes when the limit of 300
  // ms ends the command.
  GitOutput output = run_git_timed({"-c", "alias.talk=!echo out; echo err >&2; sleep 30", "talk"}, repo.path(),
                                   std::chrono::milliseconds(300));
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(output.stdout_text, "out\n");
  // What the child wrote to stderr follows the timeout message instead of being replaced by it.
  EXPECT_EQ(output.stderr_text, "git -c timed out after 0.3s: err");
}

TEST(PathText, WritesPathsTheWayGitIsGivenThem) {
  // The verbatim prefix goes, and its UNC form becomes a leading "//". Backslashes turn into
  // slashes even in a Unix path, and a trailing slash stays.
  struct {
    const char* path;
    const char* plain;
  } cases[] = {
      {"\\\\?\\UNC\\srv\\share\\a", "//srv/share/a"},
      {"\\\\?\\C:\\x", "C:/x"},
      {"/home/u/a\\b", "/home/u/a/b"},
      {"/a/b/", "/a/b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_path_string(c.path), c.plain) << c.path;

  bm::testing::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(canonical_path_string(dir / "link"), std::filesystem::canonical(dir / "real").string());
  // A path that does not exist cannot be resolved and comes back as it was given.
  EXPECT_EQ(canonical_path_string(dir / "missing/x"), (dir / "missing/x").string());
}

TEST(TransientFailure, TellsPassingCausesFromRefusals) {
  // A failure that says nothing, or only blanks, counts as passing, like a kill, a timeout or a
  // full disk. The telling message may be in either of the two texts. A clear refusal by git is
  // not transient, since the same call would fail again.
  struct {
    GitOutput output;
    bool transient;
  } cases[] = {
      {{"", "", false}, true},
      {{"  \n", " ", false}, true},
      {{"", "error: Killed", false}, true},
      {{"", "git status timed out after 1.0s", false}, true},
      {{"write failed: No space left on device", "", false}, true},
      {{"", "fatal: not a git repository (or any of the parent directories): .git", false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transient_git_failure(c.output), c.transient) << c.output.stderr_text;
}

}  // namespace
}  // namespace bm::git
