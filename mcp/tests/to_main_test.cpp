// brindlemor-to-main against real bare remotes: the companion runs the tool with /bin/sh,
// the tool talks to the remote with real git, and GitHub is the shared gh stand-in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "reliability/process.h"
#include "hub/hub_folders.h"
#include "subcommands/to_main_command.h"
#include "subcommands/workflow_run_command.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/text.h"
#include "workflow/workflow_store.h"

namespace bm::mcp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one run of the program left behind. A status of -1 means there was no exit code: either the
// run could not be completed, in which case err holds the reason, or it ended without a code of
// its own.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that does not exist reads as an empty text, so a check that a log lacks some words also
// passes when no log was written.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary that closes at the end of its statement,
// so a program started afterwards sees the whole text.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own bare remote, a checkout of main and a work branch, all below one
// temporary folder. Tests change the three sides with the helpers, run the real program in the
// checkout through to_main, and then read the remote's branches and the output.
class ToMain : public ::testing::Test {
 protected:
  // Leaves origin/main, local main and local brindlemor-me on the same first commit. The work
  // branch is not pushed, so a test that needs it on the remote must push it or let a run do so.
  // Naming main at init keeps the setup independent of git's configured default branch.
  ToMain() {
    remote = home.path() / "remote.git";
    repo = home.path() / "shop";
    git(home.path(), {"init", "-q", "--bare", "-b", "main", remote.string()});
    git(home.path(), {"init", "-q", "-b", "main", repo.string()});
    git(repo, {"remote", "add", "origin", remote.string()});
    commit_file(repo, "README", "start\n", "start");
    git(repo, {"push", "-q", "origin", "main"});
    git(repo, {"branch", "brindlemor-me"});
  }

  // HOME inside the temporary folder and GIT_CONFIG_NOSYSTEM keep the machine's own git settings
  // out of the run. With those gone there is no configured identity, so the names and addresses
  // are given here for the merge commits the tool makes.
  std::vector<std::pair<std::string, std::string>> base_env() const {
    return {{"HOME", home.path().string()},
            {"BRINDLEMOR_HOME", (home.path() / "data").string()},
            {"TMPDIR", tmp().string()},
            {"GIT_AUTHOR_NAME", "t"},
            {"GIT_AUTHOR_EMAIL", "t@e"},
            {"GIT_COMMITTER_NAME", "t"},
            {"GIT_COMMITTER_EMAIL", "t@e"},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"WORK_BRANCH", "brindlemor-me"}};
  }

  // A temporary folder of the test's own, so that a test can check that a run left nothing in it.
  fs::path tmp() const {
    fs::path t = home.path() / "tmp";
    fs::create_directories(t);
    return t;
  }

  // Runs the program to its end and collects both outputs. The working folder matters, because the
  // tool decides from it which repository it works on.
  ToolRun run_in(const fs::path& cwd, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> extra = {},
             const fs::path& program = bm::testing::built_program("brindlemor-zor")) {
    reliability::ChildCommand command{program.string(), std::move(args), cwd, {}, {"BRINDLEMOR_TOOLS_DIR"}};
    // An entry in extra replaces the base entry of the same name instead of standing beside it:
    // with WORK_BRANCH set to "-x..y" in extra, the base value "brindlemor-me" is left out and the
    // child gets one WORK_BRANCH.
    for (auto& e : base_env())
      if (std::ranges::none_of(extra, [&](const auto& x) { return x.first == e.first; })) command.env_set.push_back(e);
    for (auto& e : extra) command.env_set.push_back(std::move(e));
    auto out = reliability::wait_with_timeout(command, 120s, false);
    if (!out) return {-1, "", out.error()};
    return {out->code.value_or(-1), out->stdout_bytes, out->stderr_bytes};
  }
  ToolRun to_main(std::vector<std::string> args = {}, std::vector<std::pair<std::string, std::string>> extra = {}) {
    args.insert(args.begin(), "brindlemor-to-main");
    return run_in(repo, std::move(args), std::move(extra));
  }

  // Every git call of a test goes through here, and a failing one fails the test even when its
  // result is unused. Checks such as merge-base --is-ancestor rest on this: they print nothing, so
  // the exit status is the real answer. The folder and identity options go in front because git
  // takes them before the subcommand.
  static std::string git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@e"});
    auto out = reliability::wait_with_timeout({"git", args, std::nullopt, {}, {}, {}}, 30s, false);
    EXPECT_TRUE(out && out->success) << (out ? out->stderr_bytes : out.error());
    return out ? std::string(system::trim(out->stdout_bytes)) : std::string();
  }
  // Returns the hash of the new commit, which tests later compare with the branch heads on the
  // remote.
  static std::string commit_file(const fs::path& dir, const std::string& name, const std::string& text,
                                 const std::string& message) {
    write_text(dir / name, text);
    git(dir, {"add", "--", name});
    git(dir, {"commit", "-q", "-m", message});
    return git(dir, {"rev-parse", "HEAD"});
  }
  // Reads the bare repository itself, so no fetch is needed to see what a run pushed. Asking for a
  // branch the remote lacks fails the test through git().
  std::string remote_head(const std::string& branch) {
    return git(remote, {"rev-parse", "--verify", "-q", "refs/heads/" + branch});
  }
  // Work on the local work branch without checking it out.
  std::string work_commit(const std::string& name, const std::string& text, const std::string& message) {
    // The side worktree is made on the first call and kept. Git lets a branch be checked out in
    // one worktree at a time, so from then on brindlemor-me belongs to the side folder, while repo
    // stays on main. This also decides how a run moves the local branch: by a merge there, or by
    // update-ref when no worktree holds it.
    fs::path side = home.path() / "side";
    if (!fs::exists(side)) git(repo, {"worktree", "add", "-q", side.string(), "brindlemor-me"});
    return commit_file(side, name, text, message);
  }
  // A second computer's clone that lands on main behind our back.
  fs::path other_clone() {
    // Cloned at the first call and returned as it is later, without a fetch. What the clone knows
    // is therefore what the remote held at that first call, so anything it should contain must be
    // pushed before.
    fs::path other = home.path() / "other";
    if (!fs::exists(other)) git(home.path(), {"clone", "-q", remote.string(), other.string()});
    return other;
  }
  std::string log_text() { return read_text(home.path() / "data" / "logs" / "brindlemor.log"); }
  void refuse_main_pushes() {
    // A pre-receive hook decides on a push as a whole: if main is among the refs, nothing of that
    // push lands, while a push of other branches passes. The GH006 text on standard error is what
    // git relays to the pusher, and tests look for it in the tool's output.
    write_text(remote / "hooks" / "pre-receive",
               "#!/bin/sh\n"
               "while read old new ref; do\n"
               "  if [ \"$ref\" = refs/heads/main ]; then\n"
               "    echo 'error: GH006: Protected branch update failed for refs/heads/main.' >&2\n"
               "    exit 1\n"
               "  fi\n"
               "done\n");
    // Git skips a hook that is not executable, and main could then be pushed after all.
    fs::permissions(remote / "hooks" / "pre-receive", fs::perms::owner_all);
  }

  bm::testing::TempDir home{"bm-to-main"};
  fs::path remote, repo;
};

// Having nothing to work on is a success with status 0 and one line naming the reason, be it a
// plain folder or an unknown remote. A work branch name that is no valid ref is different: it ends
// with status 1.
TEST_F(ToMain, OutsideARepositoryOrWithoutTheRemoteThereIsNothingToDo) {
  fs::path plain = home.path() / "plain";
  fs::create_directories(plain);
  auto outside = run_in(plain, {"brindlemor-to-main"});
  EXPECT_EQ(outside.status, 0) << outside.err;
  EXPECT_EQ(outside.out, "[brindlemor-to-main] nothing to do: " + plain.string() + " is not a git folder\n");

  auto no_remote = to_main({"upstream"});
  EXPECT_EQ(no_remote.status, 0);
  EXPECT_NE(no_remote.out.find("nothing to do: no remote 'upstream' in " + repo.string()), std::string::npos)
      << no_remote.out;

  // A remote named like an option is never handed to git.
  auto option_like = to_main({"--upload-pack=touch pwned"});
  EXPECT_EQ(option_like.status, 0);
  EXPECT_NE(option_like.out.find("nothing to do: no remote '--upload-pack=touch pwned'"), std::string::npos);
  EXPECT_FALSE(fs::exists(repo / "pwned"));

  auto bad_branch = to_main({}, {{"WORK_BRANCH", "-x..y"}});
  EXPECT_EQ(bad_branch.status, 1);
  EXPECT_NE(bad_branch.out.find("FAILED: refused unsafe git ref '-x..y'"), std::string::npos) << bad_branch.out;
}

// Main has not moved since the work branch left it, so no merge commit is needed: main and the
// work branch both end on the very commit made here.
TEST_F(ToMain, LandsAWorkBranchAheadOfMainAsAFastForward) {
  const std::string tip = work_commit("a.txt", "a\n", "Merge mission 3: a");
  auto run = to_main();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("pushed local brindlemor-me to origin/brindlemor-me at"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("fast-forward main "), std::string::npos) << run.out;
  EXPECT_EQ(remote_head("main"), tip);
  EXPECT_EQ(remote_head("brindlemor-me"), tip);
  // The checkout of main moved up; the script's lines are in the shared log, with the
  // companion's own lines about the run.
  EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), tip);
  EXPECT_NE(run.out.find("fast-forwarded local main in " + repo.string()), std::string::npos) << run.out;
  const std::string log = log_text();
  EXPECT_NE(log.find("brindlemor-to-main: done"), std::string::npos);
  EXPECT_NE(log.find("brindlemor-to-main carries 'brindlemor-me' to main"), std::string::npos);
  // The subcommand's own name is not counted among the arguments.
  EXPECT_NE(log.find("brindlemor-to-main started in " + repo.string() + " with 0 argument(s)"), std::string::npos);
  // The last 26 characters are the whole closing line: 20 for the bracketed name, 5 for " done"
  // and 1 for the newline. It proves that nothing is printed after it.
  EXPECT_EQ(run.out.substr(run.out.size() - 26), "[brindlemor-to-main] done\n");
}

// Each side has one commit the other lacks, so a merge commit is made. The remote's work branch
// ends on the same merge, which leaves both branches level for the next run.
TEST_F(ToMain, MergesInMemoryWhenBothSidesMovedAndLeavesHandChangesInPlace) {
  work_commit("a.txt", "a\n", "Merge mission 7: a");
  fs::path other = other_clone();
  const std::string theirs = commit_file(other, "b.txt", "b\n", "b on main");
  git(other, {"push", "-q", "origin", "main"});
  // Two uncommitted changes in the main checkout stay where they are.
  write_text(repo / "README", "edited by hand\n");
  write_text(repo / "notes.txt", "mine\n");
  // Three files differ from the commit, yet the run below reports 2 changes: the edited README and
  // notes.txt count, .DS_Store does not.
  write_text(repo / ".DS_Store", "junk");

  auto run = to_main();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string landed = remote_head("main");
  EXPECT_EQ(git(remote, {"log", "-1", "--format=%s", landed}), "Merge branch 'brindlemor-me' into main (1 commits)");
  // The first parent is the old head of main, so following first parents from main still walks
  // main's own history.
  EXPECT_EQ(git(remote, {"rev-parse", landed + "^1"}), theirs);
  EXPECT_EQ(remote_head("brindlemor-me"), landed);
  EXPECT_NE(run.out.find(repo.string() + " holds 2 uncommitted change(s) before main moves: "), std::string::npos)
      << run.out;
  EXPECT_EQ(read_text(repo / "notes.txt"), "mine\n");
  // The work branch is checked out nowhere but in the side worktree, where it moves by merge.
  EXPECT_NE(run.out.find("fast-forwarded local brindlemor-me in"), std::string::npos) << run.out;
}

// A submodule checkout that falls behind its recorded commit when main moves follows it;
// one with changes of its own is left and said.
TEST_F(ToMain, SubmodulesFollowTheFastForwardOfMain) {
  // Git refuses the file transport for submodules unless it is allowed. The tool's own git calls
  // pick the permission up from this file, which the runs below name in GIT_CONFIG_GLOBAL.
  write_text(home.path() / ".gitconfig", "[protocol \"file\"]\n\tallow = always\n");
  fs::path sub_src = home.path() / "lib-src";
  fs::path sub_remote = home.path() / "lib.git";
  git(home.path(), {"init", "-q", "--bare", "-b", "main", sub_remote.string()});
  git(home.path(), {"init", "-q", "-b", "main", sub_src.string()});
  commit_file(sub_src, "lib.txt", "1\n", "lib 1");
  git(sub_src, {"remote", "add", "origin", sub_remote.string()});
  git(sub_src, {"push", "-q", "origin", "main"});
  // The same permission for the test's own calls. git() puts its options in front of these, so the
  // -c still comes before the subcommand, where git expects it.
  auto git_file_ok = [&](const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
    return git(dir, std::move(args));
  };
  git_file_ok(repo, {"submodule", "add", "-q", sub_remote.string(), "lib"});
  git(repo, {"commit", "-q", "-m", "add lib"});
  git(repo, {"push", "-q", "origin", "main"});
  // Brings the work branch up to the commit that adds the submodule. It then has nothing to land,
  // and the only movement in the run is main's, made by the other clone.
  git(repo, {"branch", "-f", "brindlemor-me", "main"});

  fs::path other = other_clone();
  git_file_ok(other, {"submodule", "update", "-q", "--init"});
  const std::string lib2 = commit_file(sub_src, "lib.txt", "2\n", "lib 2");
  git(sub_src, {"push", "-q", "origin", "main"});
  git(other / "lib", {"fetch", "-q", "origin"});
  // A submodule is recorded in its parent as a commit hash. Checking out lib2 here and adding
  // "lib" in the parent is what moves the recorded commit on main.
  git(other / "lib", {"checkout", "-q", lib2});
  git(other, {"add", "lib"});
  git(other, {"commit", "-q", "-m", "bump lib"});
  git(other, {"push", "-q", "origin", "main"});

  auto run = to_main({}, {{"GIT_CONFIG_GLOBAL", (home.path() / ".gitconfig").string()}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("fast-forwarded local main in " + repo.string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("synced submodule lib "), std::string::npos) << run.out;
  EXPECT_EQ(git(repo / "lib", {"rev-parse", "HEAD"}), lib2);
  EXPECT_EQ(run.out.find("uncommitted change"), std::string::npos) << run.out;
  // Nothing on main ends in ".workflow.json": nothing is said about workflows.
  EXPECT_EQ(run.out.find("workflow"), std::string::npos) << run.out;

  // Changes of its own keep a submodule where it is.
  write_text(repo / "lib" / "lib.txt", "mine\n");
  const std::string lib3 = commit_file(sub_src, "lib.txt", "3\n", "lib 3");
  git(sub_src, {"push", "-q", "origin", "main"});
  git(other / "lib", {"fetch", "-q", "origin"});
  git(other / "lib", {"checkout", "-q", lib3});
  git(other, {"commit", "-q", "-am", "bump lib again"});
  git(other, {"push", "-q", "origin", "main"});
  auto again = to_main({}, {{"GIT_CONFIG_GLOBAL", (home.path() / ".gitconfig").string()}});
  // A submodule that stays behind is reported but does not fail the run.
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("submodule lib left at "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(": it has changes of its own"), std::string::npos) << again.out;
  EXPECT_EQ(read_text(repo / "lib" / "lib.txt"), "mine\n");
}

// A landing that changes a repository workflow file refreshes the registered workflow
// of its name; the schedule the user moved in the app since the old file stays.
TEST_F(ToMain, ALandingRefreshesTheWorkflowsWhoseFilesChanged) {
  // The file sets the routine to 3:00, while the registered workflow below is given 22:00, as if
  // the user had moved it. Comparing old and new file shows an unchanged routine, so the landing
  // must bring over the removed step and keep hour 22.
  const std::string old_file =
      R"({"name": "nightly", "steps": [{"kind": "shell", "command": "make"}], "routine": {"kind": "daily", "hour": 3, "minute": 0}})";
  commit_file(repo, "flows/nightly.workflow.json", old_file, "add the nightly file");
  git(repo, {"push", "-q", "origin", "main"});
  git(repo, {"branch", "-f", "brindlemor-me", "main"});

  const fs::path data = home.path() / "data";
  // The hub folder is worked out from the project's path. Git prints the top folder with links
  // resolved, which can differ from the spelling of a temporary folder reached through a link, and
  // another spelling could lead to another hub folder.
  const fs::path top = git(repo, {"rev-parse", "--show-toplevel"});
  const fs::path flows = hub_workflows_dir(hub::hub_dir_for_project(top, data));
  workflow::Workflow draft;
  draft.name = "nightly";
  draft.steps.emplace_back().kind = "shell";
  draft.steps.back().command = "make";
  draft.routine.kind = "daily";
  draft.routine.hour = 22;
  draft.routine.minute = 0;
  auto made = workflow::write_new_workflow(flows, std::move(draft));
  ASSERT_TRUE(made) << made.error();

  // Only the steps change against the old file; the routine is the same text as before.
  work_commit("flows/nightly.workflow.json",
              R"({"name": "nightly", "steps": [], "routine": {"kind": "daily", "hour": 3, "minute": 0}})",
              "Merge mission 4: drop the nightly step");
  auto run = to_main({}, {{"BRINDLEMOR_APPROVAL", "ask"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto saved = workflow::read_workflow_file(flows, made->id);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->steps.empty());
  EXPECT_EQ(saved->routine.hour, 22);
  EXPECT_NE(run.out.find(fmt::format("flows/nightly.workflow.json: workflow {} updated: nightly, routine ", made->id)),
            std::string::npos)
      << run.out;
}

// The work branch is pushed while still on the first commit, then main moves past it. With nothing
// of its own to land it is simply moved forward to main, on the remote as well as locally, and no
// merge commit appears.
TEST_F(ToMain, NothingToLandFastForwardsTheWorkBranchToMain) {
  git(repo, {"push", "-q", "origin", "brindlemor-me"});
  fs::path other = other_clone();
  const std::string theirs = commit_file(other, "b.txt", "b\n", "b");
  git(other, {"push", "-q", "origin", "main"});
  auto run = to_main();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("holds nothing main lacks: no merge"), std::string::npos) << run.out;
  EXPECT_EQ(remote_head("main"), theirs);
  EXPECT_EQ(remote_head("brindlemor-me"), theirs);
  // Not checked out anywhere: the local work branch moves by update-ref.
  EXPECT_NE(run.out.find("moved local brindlemor-me to"), std::string::npos) << run.out;
  EXPECT_EQ(git(repo, {"rev-parse", "refs/heads/brindlemor-me"}), theirs);
}

// Both sides rewrite the same line of README, so no merge is possible without a decision. The one
// situation is then run through four modes: --clashes, a plain landing and --sync end with 1,
// while --hand-off ends with 0 because a later step takes over.
TEST_F(ToMain, ClashesAreReportedWithoutPushingAnything) {
  work_commit("README", "work side\n", "Merge mission 12: readme");
  git(repo, {"push", "-q", "origin", "brindlemor-me"});
  fs::path other = other_clone();
  commit_file(other, "README", "main side\n", "Merge mission 9: other readme");
  git(other, {"push", "-q", "origin", "main"});
  // Taken after both sides are pushed and before the first run, so the comparison at the end
  // covers all four runs at once.
  const std::string main_before = remote_head("main");
  const std::string work_before = remote_head("brindlemor-me");

  auto clashes = to_main({"--clashes"});
  EXPECT_EQ(clashes.status, 1) << clashes.out << clashes.err;
  EXPECT_NE(clashes.out.find("clashes with main ("), std::string::npos) << clashes.out;
  EXPECT_NE(clashes.out.find("\n  README\n"), std::string::npos) << clashes.out;
  // The 9 comes from the subject "Merge mission 9: other readme" of the commit that only main has.
  EXPECT_NE(clashes.out.find("missions only on main: #9"), std::string::npos) << clashes.out;
  EXPECT_NE(clashes.out.find("README on main: "), std::string::npos) << clashes.out;
  EXPECT_NE(clashes.out.find("README on brindlemor-me: "), std::string::npos) << clashes.out;

  auto land = to_main();
  EXPECT_EQ(land.status, 1);
  EXPECT_NE(land.out.find("FAILED: nothing pushed; merge brindlemor-me into main by hand, or settle the clash on brindlemor-me"),
            std::string::npos)
      << land.out;
  auto handed = to_main({"--hand-off"});
  EXPECT_EQ(handed.status, 0);
  EXPECT_NE(handed.out.find("nothing pushed; handed to the next step, which queues a mission that merges main into brindlemor-me"),
            std::string::npos)
      << handed.out;
  auto sync = to_main({"--sync"});
  EXPECT_EQ(sync.status, 1);
  EXPECT_NE(sync.out.find("FAILED: nothing pushed; sync stopped because brindlemor-me clashes with main"),
            std::string::npos);
  EXPECT_EQ(remote_head("main"), main_before);
  EXPECT_EQ(remote_head("brindlemor-me"), work_before);
}

// The two sides touch different files, so the clash check passes with 0. The sync then merges in
// the opposite direction to a landing: the work branch takes in main.
TEST_F(ToMain, CleanClashCheckAndSyncOfMainsDrift) {
  work_commit("a.txt", "a\n", "a");
  git(repo, {"push", "-q", "origin", "brindlemor-me"});
  fs::path other = other_clone();
  const std::string theirs = commit_file(other, "b.txt", "b\n", "b");
  git(other, {"push", "-q", "origin", "main"});
  auto clashes = to_main({"--clashes"});
  EXPECT_EQ(clashes.status, 0) << clashes.out;
  EXPECT_NE(clashes.out.find("no clash: brindlemor-me merges into main cleanly"), std::string::npos) << clashes.out;

  auto sync = to_main({"--sync"});
  ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
  const std::string synced = remote_head("brindlemor-me");
  EXPECT_EQ(git(remote, {"log", "-1", "--format=%s", synced}), "Merge branch 'main' into brindlemor-me");
  // Main's head is the second parent here, since the work branch is the one being continued.
  EXPECT_EQ(git(remote, {"rev-parse", synced + "^2"}), theirs);
  EXPECT_EQ(remote_head("main"), theirs);  // a sync never moves main
}

TEST_F(ToMain, ADivergedLocalWorkBranchIsMergedNeverForced) {
  work_commit("a.txt", "a\n", "a");
  git(repo, {"push", "-q", "origin", "brindlemor-me"});
  fs::path other = other_clone();
  // This works because the branch was pushed before the clone was made: git then creates the local
  // branch from the one on origin.
  git(other, {"checkout", "-q", "brindlemor-me"});
  const std::string theirs = commit_file(other, "c.txt", "c\n", "c elsewhere");
  git(other, {"push", "-q", "origin", "brindlemor-me"});
  const std::string mine = work_commit("d.txt", "d\n", "d here");

  auto run = to_main();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("merged diverged local brindlemor-me ("), std::string::npos) << run.out;
  const std::string landed = remote_head("main");
  // Both the remote's and the local commit are in what landed.
  EXPECT_EQ(git(remote, {"merge-base", "--is-ancestor", theirs, landed}), "");
  EXPECT_EQ(git(remote, {"merge-base", "--is-ancestor", mine, landed}), "");
  // The merge of the two copies need not be the newest commit on main, so the last few merge
  // subjects are searched.
  const std::string merge = git(remote, {"log", "--format=%s", "--merges", "-n", "5", landed});
  EXPECT_NE(merge.find("Merge local 'brindlemor-me' with origin/brindlemor-me"), std::string::npos) << merge;
}

// Main is still on its first commit, so the landing alone would be a plain fast-forward. What
// stops it is README in brindlemor-you, a work branch that has not landed yet but could no longer
// merge cleanly afterwards.
TEST_F(ToMain, AnotherPersonsClashingWorkBranchStopsTheLanding) {
  fs::path other = other_clone();
  git(other, {"checkout", "-q", "-b", "brindlemor-you"});
  commit_file(other, "README", "yours\n", "yours");
  git(other, {"push", "-q", "origin", "brindlemor-you"});
  work_commit("README", "mine\n", "mine");
  const std::string main_before = remote_head("main");
  auto run = to_main();
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("to-main: clash with origin/brindlemor-you in README"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("FAILED: nothing pushed; landing brindlemor-me clashes with origin/brindlemor-you in README"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(remote_head("main"), main_before);
}

// A hook on the remote plays another computer landing just before each of our first
// two pushes of main.
TEST_F(ToMain, LandsAgainWhenMainMovedSinceTheFetch) {
  // The file "race" counts the refused pushes of main. The first push finds 0 and adds "landed
  // elsewhere 0", the second finds 1 and adds "landed elsewhere 1", the third finds 2 and passes.
  // The new commits reuse main's tree, so they cannot clash. The unset is needed because git keeps
  // a push's objects apart while this hook runs and forbids ref updates until then; without it
  // update-ref would be refused.
  write_text(remote / "hooks" / "pre-receive",
             "#!/bin/sh\n"
             "unset GIT_QUARANTINE_PATH GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES\n"
             "count=$(cat race 2>/dev/null || echo 0)\n"
             "while read old new ref; do\n"
             "  if [ \"$ref\" = refs/heads/main ] && [ \"$count\" -lt 2 ]; then\n"
             "    echo $((count + 1)) > race\n"
             "    tree=$(git rev-parse refs/heads/main^{tree})\n"
             "    next=$(git commit-tree -p refs/heads/main -m \"landed elsewhere $count\" $tree)\n"
             "    git update-ref refs/heads/main $next\n"
             "    echo ' ! [rejected]        main -> main (fetch first)' >&2\n"
             "    exit 1\n"
             "  fi\n"
             "done\n");
  fs::permissions(remote / "hooks" / "pre-receive", fs::perms::owner_all);
  const std::string tip = work_commit("a.txt", "a\n", "a");
  auto run = to_main();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("merging again (try 2 of 3)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("merging again (try 3 of 3)"), std::string::npos) << run.out;
  const std::string landed = remote_head("main");
  EXPECT_EQ(git(remote, {"merge-base", "--is-ancestor", tip, landed}), "");
  // The landed merge sits on the second of the two commits made by the hook, so the last try
  // merged with a freshly fetched main.
  EXPECT_EQ(git(remote, {"log", "-1", "--format=%s", landed + "^1"}), "landed elsewhere 1");

  // With the tries used up the run fails and names them.
  fs::remove(remote / "race");
  work_commit("b.txt", "b\n", "b");
  // With the counter file gone the hook refuses two pushes again, which uses up exactly the 2
  // tries allowed here.
  auto spent = to_main({}, {{"BRINDLEMOR_TO_MAIN_RACE_TRIES", "2"}});
  EXPECT_EQ(spent.status, 1);
  EXPECT_NE(spent.out.find("it moved since the fetch 2 times in a row, and stays at"), std::string::npos) << spent.out;
}

// A peer that accepts the connection and never answers.
TEST_F(ToMain, ATalkThatHangsIsCutAndTriedAgain) {
  // The socket listens but nothing ever accepts. The system completes the connection from the
  // backlog by itself, so git connects, sends its request and waits for an answer that does not
  // come.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  // The address was bound with port 0, which lets the system choose a free port; getsockname then
  // reads back which one it is, for the remote's address below.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  git(repo, {"remote", "set-url", "origin", "git://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/shop"});

  auto start = std::chrono::steady_clock::now();
  // Three tries of 1 second each with waits of 1 and 3 seconds between them come to about 7
  // seconds. The 60 seconds checked at the end leave room for a slow machine and still catch a
  // deadline that does not work.
  auto run = to_main({}, {{"BRINDLEMOR_TO_MAIN_DEADLINE", "1"}, {"BRINDLEMOR_TO_MAIN_RETRY_WAIT", "1"}});
  auto took = std::chrono::steady_clock::now() - start;
  ::close(listener);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("git ls-remote to origin failed (try 1 of 3): cut after 1s with no answer; trying again in 1s"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("(try 2 of 3): cut after 1s with no answer; trying again in 3s"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("FAILED: could not reach origin after 3 tries: cut after 1s with no answer"), std::string::npos);
  EXPECT_LT(took, 60s);
}

// With no file there is no output and status 0; with one, its text is printed unchanged and the
// status is 1, so a caller can tell the two apart without reading the output.
TEST_F(ToMain, PendingReadsOnlyTheSyncFile) {
  auto none = to_main({"--pending"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  const std::string line = "sync pull request https://github.test/o/r/pull/3 into main waits on required checks (left 2026-01-01 10:00:00, pending since 1767261600)\n";
  // The file lies in the git folder and ends in the work branch's name, so each work branch has
  // its own.
  write_text(repo / ".git" / "brindlemor-pending-sync-brindlemor-me", line);
  // No talk with the remote: a remote that does not exist changes nothing.
  git(repo, {"remote", "set-url", "origin", (home.path() / "gone.git").string()});
  auto waiting = to_main({"--pending"});
  EXPECT_EQ(waiting.status, 1);
  EXPECT_EQ(waiting.out, line);
  // The line about carrying the branch to main belongs to a real landing, so its absence shows
  // that none was begun.
  EXPECT_EQ(log_text().find("carries"), std::string::npos);
}

class ToMainPullRequest : public ToMain {
 protected:
  ToMainPullRequest() {
    git(repo, {"remote", "set-url", "origin", remote.string()});
    git(repo, {"config", "remote.origin.pushurl", remote.string()});
  }
  std::vector<std::pair<std::string, std::string>> gh_env() {
    return {{"BRINDLEMOR_TO_MAIN_GH", bm::testing::built_program("bm-fake-gh").string()},
            {"BRINDLEMOR_GH", bm::testing::built_program("bm-fake-gh").string()},
            {"BM_FAKE_GH_STATE", (home.path() / "prs").string()},
            {"BM_FAKE_GH_SCRIPT", (home.path() / "gh.json").string()},
            {"BM_FAKE_GH_LOG", (home.path() / "gh.log").string()}};
  }
  // Replaces the whole script, so answers from an earlier call that are still needed must be given
  // again.
  void gh_answers(std::string_view json) { write_text(home.path() / "gh.json", json); }
  std::string gh_log() { return read_text(home.path() / "gh.log"); }
};

// The refusal is not a failure: the run ends with 0 after pushing the tip to a branch of its own.
// That branch is named after the first 7 characters of the commit, so later work on brindlemor-me
// does not change what the pull request holds.
TEST_F(ToMainPullRequest, ARuleRefusalOpensAFrozenSnapshotPullRequest) {
  refuse_main_pushes();
  gh_answers(R"({"pr list": {"stdout": ""}, "pr merge": {"stdout": ""}})");
  const std::string tip = work_commit("a.txt", "a\n", "a");
  const std::string main_before = remote_head("main");
  auto run = to_main({}, gh_env());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string ship = "ship/brindlemor-me/" + tip.substr(0, 7);
  EXPECT_EQ(remote_head(ship), tip);
  EXPECT_EQ(remote_head("main"), main_before);
  EXPECT_NE(run.out.find("direct push to origin/main refused by repository rules (GH006: Protected branch update failed for refs/heads/main.)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("opened pull request for " + ship + " -> main (1 commit): https://github.test/owner/repo/pull/1"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("enabled auto-merge (squash) on https://github.test/owner/repo/pull/1"), std::string::npos);
  const std::string calls = gh_log();
  EXPECT_NE(calls.find(R"("pr","create")"), std::string::npos) << calls;
  EXPECT_NE(calls.find(R"("--head",")" + ship + "\""), std::string::npos) << calls;
  EXPECT_NE(calls.find(R"("pr","merge","--auto","--squash")"), std::string::npos) << calls;
  EXPECT_NE(calls.find(R"("GH_PROMPT_DISABLED":"1")"), std::string::npos) << calls;

  // The mode that never pushes main reuses the open pull request of the same branch.
  gh_answers(R"({"pr list": {"stdout": "https://github.test/owner/repo/pull/1\n"}, "pr merge": {"stdout": ""}})");
  // With the hook gone a push of main would succeed. That main still stands where it was at the
  // end therefore shows that this mode does not try.
  fs::remove(remote / "hooks" / "pre-receive");
  auto again = to_main({}, [&] {
    auto env = gh_env();
    env.emplace_back("BRINDLEMOR_PR_MODE", "1");
    return env;
  }());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  // The ledger entry of the first run finds it before gh is asked.
  EXPECT_NE(again.out.find("(PR mode enabled (BRINDLEMOR_PR_MODE=1)); pull request already open covering " +
                           tip.substr(0, 7) + " -> main: https://github.test/owner/repo/pull/1"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(remote_head("main"), main_before);
}

// Auto-merge is refused by the scripted answer, so the run looks at the checks. They are pending,
// for which gh ends with 8, and the run leaves the pull request open, notes it in the pending file
// and ends with 0.
TEST_F(ToMainPullRequest, PendingChecksLeaveTheSyncFileAndFailedGhFails) {
  refuse_main_pushes();
  gh_answers(R"({"pr list": {"stdout": ""},
                 "pr merge": {"stderr": "GraphQL: Auto merge is not allowed for this repository\n", "exit": 1},
                 "pr checks": {"stdout": "ci  pending\n", "exit": 8}})");
  work_commit("a.txt", "a\n", "a");
  auto run = to_main({}, gh_env());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("auto-merge (squash) not enabled on https://github.test/owner/repo/pull/1: GraphQL: Auto merge is not allowed"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("are still pending: left open for the next run"), std::string::npos) << run.out;
  const std::string pending = read_text(repo / ".git" / "brindlemor-pending-sync-brindlemor-me");
  EXPECT_TRUE(pending.starts_with("sync pull request https://github.test/owner/repo/pull/1 into main waits on required checks (left "))
      << pending;
  auto asked = to_main({"--pending"});
  EXPECT_EQ(asked.status, 1);
  EXPECT_EQ(asked.out, pending);

  // Without gh the refusal fails the run and says both whys.
  auto no_gh = to_main({}, {{"BRINDLEMOR_TO_MAIN_GH", (home.path() / "no-gh").string()}});
  EXPECT_EQ(no_gh.status, 1);
  EXPECT_NE(no_gh.out.find("FAILED: origin/main was not pushed: direct push refused by repository rules (GH006: Protected branch update failed for refs/heads/main.), and pull request failed (gh was not found)"),
            std::string::npos)
      << no_gh.out;
}

// A pull request a minute old that reports no checks waits for CI to register; a wait
// past the limit is given up and the pending file removed.
TEST_F(ToMainPullRequest, AFreshPullRequestWithoutChecksWaitsUpToTheLimit) {
  refuse_main_pushes();
  // The creation time must be in the past but recent, so it is worked out at run time and written
  // in UTC, as the closing Z says.
  std::time_t minute_ago = std::time(nullptr) - 60;
  char created[32];
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&minute_ago));
  // These are raw strings, so each \n reaches the file as two characters and is read as a newline
  // by the JSON parser. The %LIST% mark is filled in later, since the two runs need different
  // lists.
  const std::string answers = std::string(R"({"pr list": {"stdout": "%LIST%"},
      "pr merge": {"stderr": "auto-merge is not allowed\n", "exit": 1},
      "pr checks": {"stdout": "no checks reported on the 'ship' branch\n", "exit": 1},
      "pr view": {"stdout": ")") + created + R"(\n"}})";
  auto with_list = [&](const std::string& list) {
    std::string text = answers;
    text.replace(text.find("%LIST%"), 6, list);
    gh_answers(text);
  };
  with_list("");
  work_commit("a.txt", "a\n", "a");
  auto first = to_main({}, gh_env());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("s old and reports no checks yet: CI has not registered, treated as pending"),
            std::string::npos)
      << first.out;
  const fs::path pending = repo / ".git" / "brindlemor-pending-sync-brindlemor-me";
  ASSERT_TRUE(fs::exists(pending));

  // The wait recorded by the first run must be older than the limit of 1 second set below, and the
  // extra 100 ms put it past that.
  std::this_thread::sleep_for(1100ms);
  // The first run was told of no open pull request and opened one; now the list has to name it.
  // The doubled backslash leaves a \n in the text for the JSON parser.
  with_list("https://github.test/owner/repo/pull/1\\n");
  auto env = gh_env();
  env.emplace_back("BRINDLEMOR_TO_MAIN_PENDING_LIMIT", "1");
  auto second = to_main({}, env);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  // The age is printed in whole hours, so a wait of a second or so reads as 0h.
  EXPECT_NE(second.out.find("gave up waiting on sync pull request https://github.test/owner/repo/pull/1: pending for 0h "
                            "(limit 1s), left open for a hand merge or review"),
            std::string::npos)
      << second.out;
  EXPECT_FALSE(fs::exists(pending));
}

// The companion's part: where the tool comes from, folder turns and duplicate syncs.
class ToMainCommand : public ToMain {
 protected:
  fs::path tools() {
    fs::path t = home.path() / "tools";
    fs::create_directories(t);
    return t;
  }
  // Puts a small script in the place of the real tool, so that these tests see the companion's own
  // work and nothing of git. No execute permission is needed, because the companion hands the file
  // to /bin/sh.
  void shipped(std::string_view body) {
    write_text(tools() / "brindlemor-to-main.sh", body);
  }
  ToolRun tool_run(std::vector<std::string> args) {
    args.insert(args.begin(), "brindlemor-to-main");
    return run_in(repo, std::move(args), {{"BRINDLEMOR_TOOLS_DIR", tools().string()}});
  }
};

// The script echoes what it was given: the companion's path, the work branch and the arguments.
// Its exit status 5 must come through unchanged.
TEST_F(ToMainCommand, RunsTheShippedToolWithTheCompanionAndWorkBranch) {
  shipped("printf '%s|%s|%s\\n' \"$BRINDLEMOR_ZOR\" \"$WORK_BRANCH\" \"$*\"\nexit 5\n");
  auto run = tool_run({"--sync", "up stream"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, fs::canonical(bm::testing::built_program("brindlemor-zor")).string() + "|brindlemor-me|--sync up stream\n");
  EXPECT_TRUE(fs::is_empty(tmp()));

  // A script that dies from a signal has no exit status to pass on; the companion then ends with
  // 1, so the caller still sees a failure.
  shipped("kill -9 $$\n");
  EXPECT_EQ(tool_run({}).status, 1);
}

TEST_F(ToMainCommand, WritesTheBuiltInCopyWhenNoneShipsAndRemovesIt) {
  fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  std::error_code ec;
  // The program is placed in a folder that has no Tools folder beside it, which leaves the
  // built-in copy to be used. A hard link is quick but cannot cross file systems, so a plain copy
  // takes over if it fails.
  fs::create_hard_link(bm::testing::built_program("brindlemor-zor"), bin / "brindlemor-zor", ec);
  if (ec) fs::copy_file(bm::testing::built_program("brindlemor-zor"), bin / "brindlemor-zor");
  fs::path plain = home.path() / "plain";
  fs::create_directories(plain);
  auto run = run_in(plain, {"brindlemor-to-main"}, {}, bin / "brindlemor-zor");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[brindlemor-to-main] nothing to do: " + plain.string() + " is not a git folder\n");
  EXPECT_NE(log_text().find("brindlemor-to-main runs the tool built into brindlemor-zor"), std::string::npos);
  // The built-in copy was written out in order to be run, so an empty folder shows that it was
  // removed again.
  EXPECT_TRUE(fs::is_empty(tmp()));
  // The built-in copy is the shipped file byte for byte.
  EXPECT_EQ(built_in_to_main_tool(), read_text(bm::testing::built_program("brindlemor-zor").parent_path() / "Tools" / "brindlemor-to-main.sh"));
}

// The first run holds the folder for about a second and the second starts 300 ms into it. Taking
// turns writes start, end, start, end; an overlap would give two starts in a row.
TEST_F(ToMainCommand, RunsInOneFolderTakeTurnsAndADuplicateSyncIsSkipped) {
  fs::path marks = home.path() / "marks";
  shipped("echo start >> '" + marks.string() + "'\nsleep 1\necho end >> '" + marks.string() + "'\n");
  ToolRun first, second;
  std::thread a([&] { first = tool_run({}); });
  std::this_thread::sleep_for(300ms);
  second = tool_run({});
  a.join();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(read_text(marks), "start\nend\nstart\nend\n");
  const std::string log = log_text();
  EXPECT_NE(log.find("brindlemor-to-main waits for the run already working in " + repo.string()), std::string::npos) << log;
  EXPECT_NE(log.find("brindlemor-to-main in " + repo.string() + " waited "), std::string::npos) << log;

  // The marks start afresh for the second half. A single start and end then means that the second
  // --sync did not run the script, though it still reports success.
  fs::remove(marks);
  std::thread b([&] { first = tool_run({"--sync"}); });
  std::this_thread::sleep_for(300ms);
  second = tool_run({"--sync"});
  b.join();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(read_text(marks), "start\nend\n");
  EXPECT_NE(log_text().find("brindlemor-to-main --sync already runs in " + repo.string() + ": this one is skipped"),
            std::string::npos);
}

// The key is 16 characters long. Plain joining would make {"ab"}, {"a", "b"} and {"ab", ""} the
// same bytes, and runs with different arguments would then share a key. Equal lists must give
// equal keys, or two runs would not find each other.
TEST(LockKey, HashesTheListLengthAndEachTextWithItsEnd) {
  // Distinct lists that one plain concatenation would confuse get distinct keys.
  std::vector<std::string> one = {"ab"};
  std::vector<std::string> two = {"a", "b"};
  std::vector<std::string> empty_tail = {"ab", ""};
  EXPECT_EQ(lock_key_of_texts(one).size(), 16u);
  EXPECT_NE(lock_key_of_texts(one), lock_key_of_texts(two));
  EXPECT_NE(lock_key_of_texts(one), lock_key_of_texts(empty_tail));
  EXPECT_EQ(lock_key_of_texts(one), lock_key_of_texts(std::vector<std::string>{"ab"}));
  // Known values from an independent SipHash-1-3 with zero keys (CPython's bytes hash
  // with PYTHONHASHSEED=0) over the same bytes.
  EXPECT_EQ(lock_key_of_texts(one), "fd3c7a1b82ad6af5");
  EXPECT_EQ(lock_key_of_texts(std::vector<std::string>{"/tmp/x", "", "--sync"}), "49238caf75aeb57c");
}

}  // namespace
}  // namespace bm::mcp::testing
