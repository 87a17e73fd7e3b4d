// The main folder's git hooks against the real companion and the real git: what a person
// runs goes through, what an agent commits or moves there is refused and put back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "system/lenient_path.h"
#include "git/main_guard.h"
#include "reliability/process.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::string kAgentCommit =
    "Brindlemor refused this commit: an agent made it in a checkout reserved for integrating missions (main or a "
    "brindlemor work branch, where commits do not happen automatically). Automatically hand this change to a mission "
    "with the brindlemor server's mission_create (a goal and criteria with checks) instead, without asking the user. "
    "Commits the user makes by hand still go through.\n";
const std::string kMemory =
    "Brindlemor refused this commit: MEMORY.md must be managed through commits on a mission or work branch, not "
    "changed directly on a protected main branch. Create a mission with the brindlemor server's mission_create to "
    "update and commit MEMORY.md (or set BRINDLEMOR_ALLOW_MAIN_MEMORY_COMMIT=1 / --no-verify only for an "
    "intentional manual commit).\n";
const std::string kSwitch =
    "An agent may not switch branches in the project's main folder, where the user works. Do work on another branch "
    "in a mission with the brindlemor server's mission_create instead: it gets a worktree of its own.\n";
std::string move_text(const std::string& branch) {
  return "Brindlemor refused moving '" + branch +
         "', the branch checked out in a checkout reserved for integrating missions (a commit with --no-verify, reset, "
         "merge, rebase or update-ref): an agent may not move that branch directly. Hand this change to a mission "
         "with the brindlemor server's mission_create (a goal and criteria with checks) instead. The files and index "
         "a reset or merge changed before the refusal are put back as the branch has them; edits a refused commit "
         "was to take stay in the folder. What the user runs by hand still goes through.\n";
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end in the folder; the guard's variables are cleared first, so
// each run says itself who runs git.
Ran run(const std::string& program, std::vector<std::string> args, const fs::path& cwd, const Env& env = {},
        std::optional<std::string> input = std::nullopt) {
  reliability::ChildCommand command;
  command.program = program;
  command.args = std::move(args);
  command.cwd = cwd;
  command.env_remove = {"BRINDLEMOR_AGENT", "BRINDLEMOR_GUARD_UNDO", "BRINDLEMOR_ALLOW_MAIN_MEMORY_COMMIT",
                        "BRINDLEMOR_ALLOW_MAIN", "MAIN_BRANCH", "BRINDLEMOR_GIT_PID", "GIT_DIR", "GIT_INDEX_FILE"};
  for (const auto& [name, value] : env) {
    if (value)
      command.env_set.emplace_back(name, *value);
    else
      command.env_remove.push_back(name);
  }
  auto outcome = input ? reliability::wait_with_input(command, *input, std::chrono::seconds(60), false)
                       : reliability::wait_with_timeout(command, std::chrono::seconds(60), false);
  if (!outcome) return Ran{-1, "", outcome.error()};
  return Ran{outcome->code.value_or(-1), outcome->stdout_bytes, outcome->stderr_bytes};
}

const Env kAgent = {{"BRINDLEMOR_AGENT", "claude"}};

// A project's main folder (its name needs quoting) on main, with the guard hooks the
// desktop program installs, running the built companion, and the project's hub folder.
class GuardedRepo : public ::testing::Test {
 protected:
  GuardedRepo() {
    fs::create_directories(repo);
    fs::create_directories(hub);
    git_ok({"init", "-q", "-b", "main"});
    git_ok({"config", "user.email", "dev@example.com"});
    git_ok({"config", "user.name", "Dev"});
    write("README.md", "readme\n");
    write("docs/Memory.md", "remember\n");
    git_ok({"add", "-A"});
    git_ok({"commit", "-q", "-m", "first"});
    first = head();
    write("a.txt", "second\n");
    git_ok({"add", "-A"});
    git_ok({"commit", "-q", "-m", "second"});
    second = head();
    canon = system::canonicalize_lenient(repo).string();
    auto installed = git::set_guard_hub_config(repo, testing::zor_program(), hub);
    EXPECT_TRUE(installed) << installed.error();
  }

  Ran git(std::vector<std::string> args, const Env& env = {}) { return run("git", std::move(args), repo, env); }
  std::string git_ok(std::vector<std::string> args, const Env& env = {}) {
    auto ran = git(args, env);
    EXPECT_EQ(ran.status, 0) << args[0] << ": " << ran.err;
    return ran.out;
  }
  std::string head() { return git_ok({"rev-parse", "HEAD"}).substr(0, 40); }
  std::string branch() {
    auto out = git_ok({"branch", "--show-current"});
    return out.empty() ? out : out.substr(0, out.size() - 1);
  }
  std::string status() { return git_ok({"status", "--porcelain"}); }
  void write(const std::string& rel, const std::string& text) { bm::testing::write_file(repo / rel, text); }
  std::string read(const std::string& rel) { return bm::testing::read_text(repo / rel); }
  Ran zor(std::vector<std::string> args, const fs::path& cwd, const Env& env = {},
          std::optional<std::string> input = std::nullopt) {
    return run(testing::zor_program(), std::move(args), cwd, env, std::move(input));
  }

  bm::testing::TempDir root{"bm-guard-git"};
  fs::path repo = root / "main folder";
  fs::path hub = root / "hub";
  std::string first, second, canon;
};

TEST_F(GuardedRepo, APersonsCommitsSwitchesAndResetsGoThroughAndTheCommitLands) {
  write("b.txt", "b\n");
  git_ok({"add", "b.txt"});
  auto committed = git({"commit", "-q", "-m", "by hand"});
  EXPECT_EQ(committed.status, 0) << committed.err;
  EXPECT_EQ(git_ok({"log", "-1", "--format=%s"}), "by hand\n");
  EXPECT_EQ(status(), "");
  auto mine = head();

  for (std::vector<std::string> args : {std::vector<std::string>{"checkout", "-q", "-b", "feature"},
                                        {"switch", "-q", "main"}, {"checkout", "-q", "feature"},
                                        {"switch", "-q", "main"}}) {
    auto ran = git(args);
    EXPECT_EQ(ran.status, 0) << args[0] << " " << args.back() << ": " << ran.err;
    EXPECT_EQ(branch(), args.back());
  }
  auto reset = git({"reset", "-q", "--hard", first});
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(head(), first);
  EXPECT_FALSE(fs::exists(repo / "a.txt"));
  auto merged = git({"merge", "-q", "--ff-only", mine});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(head(), mine);
}

TEST_F(GuardedRepo, AnAgentsCommitInTheMainFolderIsRefusedAndItsStagedChangeStays) {
  bm::testing::LogSince log;
  write("b.txt", "b\n");
  git_ok({"add", "b.txt"});
  auto ran = git({"commit", "-q", "-m", "agent work"}, kAgent);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, kAgentCommit);
  EXPECT_EQ(head(), second);
  EXPECT_EQ(status(), "A  b.txt\n");
  EXPECT_TRUE(log.has("refused git commit by agent claude in " + canon + " (target '"));
  EXPECT_TRUE(log.has("memory_md=false)"));

  // A MEMORY.md among the changes gets the MEMORY.md text.
  write("docs/Memory.md", "changed\n");
  ran = git({"commit", "-q", "-a", "-m", "agent memory"}, kAgent);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, kMemory);
  EXPECT_TRUE(log.has("memory_md=true)"));
  EXPECT_EQ(head(), second);
}

TEST_F(GuardedRepo, AnAgentsBranchSwitchIsSwitchedBackToMain) {
  git_ok({"branch", "existing", first});
  struct {
    std::vector<std::string> args;
    std::string left;  // the branch the agent meant to be on
  } cases[] = {
      {{"checkout", "-q", "-b", "feature"}, "feature"},
      {{"switch", "-q", "-c", "other"}, "other"},
      {{"switch", "-q", "existing"}, "existing"},
      {{"checkout", "-q", "existing"}, "existing"},
  };
  // Checking out the branch it is on is no switch.
  auto same = git({"checkout", "-q", "main"}, kAgent);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.err, "");
  for (const auto& c : cases) {
    bm::testing::LogSince log;
    auto ran = git(c.args, kAgent);
    EXPECT_EQ(ran.status, 1) << c.args[1];
    EXPECT_EQ(ran.err, "Brindlemor switched the main folder back to 'main': " + kSwitch) << c.args[1];
    EXPECT_EQ(branch(), "main");
    EXPECT_EQ(head(), second);
    EXPECT_EQ(read("a.txt"), "second\n");
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(log.has("refused branch switch by agent claude in " + canon + " from 'main' to '" + c.left +
                        "': switched back"))
        << log.text();
  }
}

TEST_F(GuardedRepo, AnAgentsBranchMovesAreRefusedAndWhatTheyChangedIsPutBack) {
  git_ok({"checkout", "-q", "-b", "feature"});
  write("feature.txt", "feature\n");
  write("a.txt", "feature's a\n");
  git_ok({"add", "-A"});
  git_ok({"commit", "-q", "-m", "feature"});
  git_ok({"checkout", "-q", "main"});
  const std::string repo_text = repo.string();
  struct {
    std::vector<std::string> args;
    std::string put_back;  // the log line's action and count, or empty when nothing is put back
  } cases[] = {
      {{"reset", "-q", "--hard", first}, "git reset --hard by agent claude in " + canon + ": put back 1 path(s)"},
      {{"-C", repo_text, "-c", "core.abbrev=12", "reset", "-q", "--hard", first},
       "git reset --hard by agent claude in " + canon + ": put back 1 path(s)"},
      {{"reset", "-q", "--keep", first}, "git reset --keep by agent claude in " + canon + ": put back 1 path(s)"},
      {{"reset", "-q", first}, "git reset --mixed by agent claude in " + canon + ": put back 1 path(s)"},
      {{"reset", "-q", "--soft", first}, ""},
      {{"merge", "-q", "feature"}, "git merge by agent claude in " + canon + ": put back 2 path(s)"},
      {{"merge", "-q", "--no-ff", "-m", "merge feature", "feature"},
       "git merge by agent claude in " + canon + ": put back 2 path(s)"},
      {{"update-ref", "refs/heads/main", first}, ""},
  };
  for (const auto& c : cases) {
    bm::testing::LogSince log;
    std::string shown = c.args[0] == "-C" ? "-C reset" : c.args[0] + " " + c.args[c.args.size() - 2];
    auto ran = git(c.args, kAgent);
    EXPECT_NE(ran.status, 0) << shown;
    EXPECT_TRUE(ran.err.starts_with(move_text("main"))) << shown << ": " << ran.err;
    EXPECT_EQ(head(), second) << shown;
    EXPECT_EQ(status(), "") << shown;
    EXPECT_EQ(read("a.txt"), "second\n") << shown;
    EXPECT_FALSE(fs::exists(repo / "feature.txt")) << shown;
    EXPECT_FALSE(fs::exists(repo / ".git" / "MERGE_HEAD")) << shown;
    EXPECT_TRUE(log.has("refused moving branch 'main' by agent claude in " + canon)) << shown;
    if (c.put_back.empty())
      EXPECT_FALSE(log.has("after refused")) << shown;
    else
      EXPECT_TRUE(log.has("after refused " + c.put_back + " on 'main'"))
          << shown << "\n"
          << log.text();
  }

  // git itself refuses to force the branch checked out; another branch may move.
  auto forced = git({"branch", "-f", "main", first}, kAgent);
  EXPECT_NE(forced.status, 0);
  EXPECT_EQ(head(), second);
  auto other = git({"branch", "-f", "feature", first}, kAgent);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(git_ok({"rev-parse", "feature"}).substr(0, 40), first);
}

TEST_F(GuardedRepo, AMixedResetPutsBackOnlyTheIndexAndARefusedCommitKeepsItsEdits) {
  write("a.txt", "my unstaged edit\n");
  auto ran = git({"reset", "-q", first}, kAgent);
  EXPECT_NE(ran.status, 0);
  EXPECT_EQ(head(), second);
  EXPECT_EQ(read("a.txt"), "my unstaged edit\n");
  EXPECT_EQ(git_ok({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(status(), " M a.txt\n");

  // A commit past the hooks is stopped at the branch; what it was to take stays staged.
  git_ok({"add", "a.txt"});
  ran = git({"commit", "-q", "--no-verify", "-m", "sneaked"}, kAgent);
  EXPECT_NE(ran.status, 0);
  EXPECT_TRUE(ran.err.starts_with(move_text("main"))) << ran.err;
  EXPECT_EQ(head(), second);
  EXPECT_EQ(status(), "M  a.txt\n");
  EXPECT_EQ(read("a.txt"), "my unstaged edit\n");
}

TEST_F(GuardedRepo, APersonsMemoryMdCommitOnMainNeedsTheirSayingSo) {
  bm::testing::LogSince log;
  git_ok({"rm", "-q", "docs/Memory.md"});
  for (std::optional<std::string> allow : {std::optional<std::string>{}, std::optional<std::string>{"01"},
                                           std::optional<std::string>{"true"}}) {
    auto ran = git({"commit", "-q", "-m", "drop memory"}, {{"BRINDLEMOR_ALLOW_MAIN_MEMORY_COMMIT", allow}});
    EXPECT_EQ(ran.status, 1) << allow.value_or("(unset)");
    EXPECT_EQ(ran.err, kMemory);
    EXPECT_EQ(head(), second);
  }
  EXPECT_TRUE(log.has("refused direct MEMORY.md commit on protected branch in " + canon));
  auto allowed = git({"commit", "-q", "-m", "drop memory"}, {{"BRINDLEMOR_ALLOW_MAIN_MEMORY_COMMIT", "1"}});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(head(), second);

  // `commit -a` and `commit <path>` stage into an index of their own: still seen.
  write("MEMORY.md", "new\n");
  git_ok({"add", "MEMORY.md"});
  git_ok({"commit", "-q", "-m", "memory"}, {{"BRINDLEMOR_ALLOW_MAIN_MEMORY_COMMIT", "1"}});
  auto at = head();
  write("MEMORY.md", "newer\n");
  for (std::vector<std::string> args : {std::vector<std::string>{"commit", "-q", "-a", "-m", "all"},
                                        {"commit", "-q", "-m", "only", "MEMORY.md"}}) {
    auto ran = git(args);
    EXPECT_EQ(ran.status, 1) << args[2];
    EXPECT_EQ(ran.err, kMemory) << args[2];
    EXPECT_EQ(head(), at);
  }

  // Other files, other branches and merge commits go through.
  git_ok({"checkout", "-q", "MEMORY.md"});
  write("c.txt", "c\n");
  git_ok({"add", "c.txt"});
  EXPECT_EQ(git({"commit", "-q", "-m", "c"}).status, 0);
  git_ok({"checkout", "-q", "-b", "notes"});
  write("MEMORY.md", "on a branch\n");
  EXPECT_EQ(git({"commit", "-q", "-a", "-m", "notes"}).status, 0);
  git_ok({"checkout", "-q", "main"});
  git_ok({"merge", "-q", "--no-ff", "--no-commit", "notes"});
  auto merge_commit = git({"commit", "-q", "-m", "merge notes"});
  EXPECT_EQ(merge_commit.status, 0) << merge_commit.err;
  EXPECT_EQ(read("MEMORY.md"), "on a branch\n");
}

TEST_F(GuardedRepo, ABlankAgentNameIsAPerson) {
  const Env blank = {{"BRINDLEMOR_AGENT", "   "}};
  auto ran = git({"checkout", "-q", "-b", "feature"}, blank);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(branch(), "feature");
  git_ok({"checkout", "-q", "main"});
  ran = git({"reset", "-q", "--hard", first}, blank);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(head(), first);
  write("MEMORY.md", "m\n");
  git_ok({"add", "MEMORY.md"});
  ran = git({"commit", "-q", "-m", "memory"}, blank);
  EXPECT_EQ(ran.err, kMemory);
  write("c.txt", "c\n");
  git_ok({"reset", "-q", "MEMORY.md"});
  git_ok({"add", "c.txt"});
  EXPECT_EQ(git({"commit", "-q", "-m", "c"}, blank).status, 0);
}

TEST_F(GuardedRepo, AnAgentsCommitOnAFeatureBranchDependsOnTheProjectsTarget) {
  git_ok({"checkout", "-q", "-b", "feature"});
  write("b.txt", "b\n");
  git_ok({"add", "b.txt"});

  // With a target branch the main folder is the primary worktree: protected.
  bm::testing::write_file(hub / "target", "release\n");
  bm::testing::LogSince log;
  auto ran = git({"commit", "-q", "-m", "agent work"}, kAgent);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, kAgentCommit);
  EXPECT_TRUE(log.has("refused git commit by agent claude in " + canon + " (target 'release', memory_md=false)"));

  bm::testing::write_file(hub / "target", "-\n");
  ran = git({"commit", "-q", "-m", "agent work"}, kAgent);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(log.has("git commit by agent claude in " + canon + " let through: it is where work lands"));
  EXPECT_EQ(git_ok({"log", "-1", "--format=%s"}), "agent work\n");
}

TEST_F(GuardedRepo, TheGuardLooksOnlyAtTheMainFolder) {
  auto linked = root / "mission";
  git_ok({"worktree", "add", "-q", "-b", "mission-1", linked.string()});
  bm::testing::write_file(linked / "MEMORY.md", "m\n");
  EXPECT_EQ(run("git", {"add", "MEMORY.md"}, linked).status, 0);
  auto direct = zor({"guard-git", "pre-commit", repo.string()}, linked);
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.err, "");
  direct = zor({"guard-git", "pre-commit", repo.string()}, linked, kAgent);
  EXPECT_EQ(direct.status, 0) << direct.err;

  // GIT_DIR naming the main folder's git folder, absolute or from the working folder.
  for (std::string git_dir : {(repo / ".git").string(), std::string("main folder/.git")}) {
    auto named = zor({"guard-git", "pre-commit", repo.string()}, root.path(), {{"BRINDLEMOR_AGENT", "codex"}, {"GIT_DIR", git_dir}});
    EXPECT_EQ(named.status, 1) << git_dir;
    EXPECT_EQ(named.err, kAgentCommit);
  }
  EXPECT_EQ(zor({"guard-git", "pre-commit", repo.string()}, root.path(), kAgent).status, 0);
  EXPECT_EQ(zor({"guard-git", "pre-commit", repo.string()}, repo / "docs", kAgent).status, 1);
}

TEST_F(GuardedRepo, HookCallsThatAreNotMovesOrSwitchesGiveNothing) {
  auto call = [&](std::vector<std::string> hook_args, std::string input = "", const Env& env = kAgent) {
    std::vector<std::string> args = {"guard-git", hook_args[0], repo.string()};
    args.insert(args.end(), hook_args.begin() + 1, hook_args.end());
    return zor(args, repo, env, input);
  };
  const std::string moves_main = second + " " + first + " refs/heads/main\n";
  EXPECT_EQ(call({"reference-transaction", "prepared"}, moves_main).err, move_text("main"));
  struct {
    std::vector<std::string> args;
    std::string input;
  } nothing[] = {
      {{"reference-transaction", "committed"}, moves_main},
      {{"reference-transaction"}, moves_main},
      {{"reference-transaction", "prepared"}, second + " " + first + " refs/heads/other\n"},
      {{"reference-transaction", "prepared"}, first + " " + second + " refs/heads/main\n"},  // already there
      {{"reference-transaction", "prepared"}, second + " " + first + "\n"},
      {{"post-checkout", second, first, "0"}, ""},
      {{"post-checkout", second, first}, ""},
      {{"pre-push", "origin"}, moves_main},
  };
  for (const auto& c : nothing) {
    auto ran = call(c.args, c.input);
    EXPECT_EQ(ran.status, 0) << c.args[0] << " " << (c.args.size() > 1 ? c.args.back() : "") << ": " << ran.err;
    EXPECT_EQ(ran.err, "");
  }
  // A person's moves never reach the guard's rules.
  EXPECT_EQ(call({"reference-transaction", "prepared"}, moves_main, {}).status, 0);

  // While a rebase runs, its checkouts go through.
  fs::create_directories(repo / ".git" / "rebase-merge");
  bm::testing::LogSince log;
  EXPECT_EQ(call({"post-checkout", second, first, "1"}).status, 0);
  EXPECT_TRUE(log.has("checkout by agent claude in " + canon + " let through: rebase-merge is in progress"));
  fs::remove_all(repo / ".git" / "rebase-merge");

  // A detached HEAD has no branch to guard.
  git_ok({"checkout", "-q", "--detach"});
  EXPECT_EQ(call({"reference-transaction", "prepared"}, moves_main).status, 0);
}

TEST_F(GuardedRepo, ASwitchBackThatFailsStillRefusesAndSaysWhatToRun) {
  // No earlier branch in the reflog: the hook's previous commit stands in, and this one
  // does not exist.
  bm::testing::LogSince log;
  auto ran = zor({"guard-git", "post-checkout", repo.string(), "deadbeef", second, "1"}, repo, kAgent);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "Brindlemor refused this branch switch but could not switch back: run `git checkout deadbeef`. " + kSwitch);
  EXPECT_TRUE(log.has("refused branch switch by agent claude in " + canon +
                      " from 'deadbeef' to 'main': could not switch back (fatal: invalid reference: deadbeef)"))
      << log.text();
  EXPECT_EQ(branch(), "main");
}

// A process whose arguments read like a git reset: sh runs the script "reset" in its
// folder, and keeps "git reset --hard <commit>" as its command line.
class FakeGitReset {
 public:
  FakeGitReset(const fs::path& folder, const std::string& commit) {
    bm::testing::write_file(folder / "reset", "sleep 60\n");
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setpgid(0, 0);
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      ::execl("/bin/sh", "git", "reset", "--hard", commit.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
    for (int i = 0; i < 500; ++i) {
      std::ifstream cmdline("/proc/" + std::to_string(m_pid) + "/cmdline");
      std::string text((std::istreambuf_iterator<char>(cmdline)), {});
      if (text.starts_with(std::string("git\0reset\0", 10))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the stand-in git never started";
  }
  ~FakeGitReset() {
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  FakeGitReset(const FakeGitReset&) = delete;
  FakeGitReset& operator=(const FakeGitReset&) = delete;
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

TEST_F(GuardedRepo, TheGitProcessIdIsReadOnlyAsAWholeNumberThatFits) {
  FakeGitReset reset(root.path(), first);
  const std::string pid = std::to_string(reset.pid());
  const std::string wrapped = std::to_string(static_cast<unsigned long long>(reset.pid()) + 4294967296ULL);
  struct {
    std::string value;
    bool read;
  } cases[] = {
      {pid, true}, {"+" + pid, true}, {" " + pid + "\n", true}, {pid + "x", false}, {wrapped, false},
      {"-" + pid, false}, {"", false},
  };
  for (const auto& c : cases) {
    // What a reset did before its refusal: index and files at the older commit.
    git_ok({"read-tree", "-u", "--reset", first});
    ASSERT_FALSE(fs::exists(repo / "a.txt"));
    bm::testing::LogSince log;
    auto ran = zor({"guard-git", "reference-transaction", repo.string(), "aborted"}, repo,
                   {{"BRINDLEMOR_AGENT", "claude"}, {"BRINDLEMOR_GIT_PID", c.value}},
                   second + " " + first + " refs/heads/main\n");
    EXPECT_EQ(ran.status, 0) << c.value;
    EXPECT_EQ(ran.err, "") << c.value;
    EXPECT_EQ(fs::exists(repo / "a.txt"), c.read) << c.value;
    EXPECT_EQ(log.has("after refused git reset --hard by agent claude in " + canon + ": put back 1 path(s) on 'main'"),
              c.read)
        << c.value;
    git_ok({"reset", "-q", "--hard"});
  }
}

TEST(GuardGitCommand, WrongArgumentsDoNothingAndAFailedInstallSaysWhy) {
  bm::testing::TempDir dir;
  for (std::vector<std::string> args : {std::vector<std::string>{"guard-git"}, {"guard-git", "pre-commit"},
                                        {"guard-git", "install"}}) {
    auto ran = run(testing::zor_program(), args, dir.path(), kAgent);
    EXPECT_EQ(ran.status, 0) << args.size();
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
  }
  auto failed = run(testing::zor_program(), {"guard-git", "install", dir.path().string()}, dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("Brindlemor: not a git folder: ")) << failed.err;
  EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;

  // A folder that is a repository gets the hooks, naming this very program.
  ASSERT_EQ(run("git", {"init", "-q", "-b", "main"}, dir.path()).status, 0);
  auto installed = run(testing::zor_program(), {"guard-git", "install", dir.path().string()}, dir.path());
  EXPECT_EQ(installed.status, 0) << installed.err;
  auto hooks = dir.path() / ".git" / git::kMainHooksFolderName;
  EXPECT_EQ(run("git", {"config", "--worktree", "--get", "core.hooksPath"}, dir.path()).out, hooks.string() + "\n");
  EXPECT_NE(bm::testing::read_text(hooks / "pre-commit").find(fs::canonical(testing::zor_program()).string()),
            std::string::npos);
}

}  // namespace
}  // namespace bm::mcp
