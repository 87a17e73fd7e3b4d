// The in-process reader against the git program: every answer it gives must be the one
// git gives, over repositories of many shapes; everything else it must leave to git.
#include "git/git_read.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "git/git_read_config.h"
#include "git/reader_entry.h"
#include "git/repo_discovery.h"
#include "git/runner.h"
#include "git_fixture.h"
#include "log_since.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// One place to ask in, and the ids its questions may name.
struct Place {
  std::string label;
  fs::path dir;
};

// A repository shape and the folders to ask in.
struct Fixture {
  std::vector<std::shared_ptr<void>> keep;  // repositories and folders alive for the test
  std::vector<Place> places;
};

// A main branch with a merge commit, a side branch, a remote-tracking branch, a
// lightweight and an annotated tag; feature has an upstream, main has none.
std::shared_ptr<Repo> history_repo(const std::string& name = "repo") {
  auto repo = std::make_shared<Repo>(name);
  // Branching before main gets its own commit makes the two lines diverge, so the merge below
  // joins two real parents: HEAD^1 is "on main" and HEAD^2 is "on feature", while main^3 and
  // feature^2 name nothing.
  repo->git({"branch", "feature"});
  repo->write("main.txt", "main\n");
  repo->commit_all("on main\n\nwith a body");
  repo->git({"checkout", "-q", "feature"});
  repo->write("feature.txt", "feature\n");
  repo->commit_all("on feature");
  repo->git({"checkout", "-q", "main"});
  repo->git({"merge", "-q", "--no-ff", "-m", "merge feature", "feature"});
  repo->git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  // Git tries refs/remotes/<name>/HEAD as its last reading of a short name, so this symbolic ref
  // is what lets the bare word "origin" resolve.
  repo->git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  // The name consists of hex digits, but git needs at least four of them for an abbreviated id, so
  // "abc" can only be the branch.
  repo->git({"branch", "abc"});
  repo->git({"tag", "light"});
  repo->git({"tag", "-a", "v1", "-m", "version one"});
  repo->git({"config", "branch.feature.remote", "origin"});
  repo->git({"config", "branch.feature.merge", "refs/heads/main"});
  // An implicit true, and a key written twice (the last one counts).
  std::string config = read_file(repo->path() / ".git/config");
  // Appended as text because a key without a value is not something git config would write. The
  // quotes keep the blanks at the end, so the answer for multi is "two" followed by two spaces.
  write_file(repo->path() / ".git/config", config + "[brindlemor]\n\tflag\n\tmulti = one\n\tmulti = \"two  \"\n");
  fs::create_directories(repo->path() / "sub/folder");
  return repo;
}

Fixture loose_fixture() {
  auto repo = history_repo();
  // The top folder has to stay first: several tests below take places.front() as the place where
  // the loose repository is asked.
  return {{repo}, {{"top", repo->path()}, {"subfolder", repo->path() / "sub/folder"}}};
}

using Builder = std::function<Fixture()>;

// The list holds builders, not repositories, so each shape is made on disk only when a test calls
// its builder, and it goes away with the Fixture that keeps it.
const std::vector<std::pair<std::string, Builder>>& fixtures() {
  static const std::vector<std::pair<std::string, Builder>> list = {
      {"loose refs", loose_fixture},
      {"packed refs",
       [] {
         auto repo = history_repo();
         // This moves the refs into the packed-refs file and removes their loose files, so the ids
         // have to be found there.
         repo->git({"pack-refs", "--all"});
         return Fixture{{repo}, {{"top", repo->path()}}};
       }},
      {"detached HEAD",
       [] {
         auto repo = history_repo();
         // HEAD^1 is the commit "on main" whose message has a body, so the log question about HEAD
         // covers a message of several paragraphs here.
         repo->git({"checkout", "-q", "--detach", "HEAD^1"});
         return Fixture{{repo}, {{"top", repo->path()}}};
       }},
      {"linked worktrees",
       [] {
         auto repo = history_repo();
         // The worktrees live in a folder of their own outside the repository. It must be kept
         // along with the repository, or the listed worktrees would be gone while the questions
         // are asked.
         auto root = std::make_shared<bm::testing::TempDir>("bm-wt");
         std::string one = (root->path() / "one").string(), two = (root->path() / "two").string();
         std::string three = (root->path() / "three").string();
         // The three worktrees differ in what the porcelain list says of them: one is on a branch,
         // one is detached, and one is locked with a reason.
         repo->git({"worktree", "add", "-q", "-b", "topic", one, "feature"});
         repo->git({"worktree", "add", "-q", "--detach", two, "main"});
         repo->git({"worktree", "add", "-q", "-b", "locked-one", three, "main"});
         repo->git({"worktree", "lock", "--reason", "moving disk", three});
         // Listed in byte order: upper case first.
         repo->git({"worktree", "add", "-q", "--detach", (root->path() / "Upper").string(), "main"});
         repo->git({"worktree", "add", "-q", "--detach", (root->path() / "lower").string(), "main"});
         return Fixture{{repo, root}, {{"main", repo->path()}, {"linked", one}, {"detached linked", two}}};
       }},
      {"worktree config",
       [] {
         auto repo = history_repo();
         auto root = std::make_shared<bm::testing::TempDir>("bm-wtcfg");
         std::string linked = (root->path() / "linked").string();
         repo->git({"worktree", "add", "-q", "-b", "cfg", linked, "main"});
         // The extension has to be on before the --worktree write below, because git refuses that
         // option in a repository with several worktrees otherwise. Afterwards the linked worktree
         // sees /linked/hooks with a plain --get but /shared/hooks with --local --get, so the two
         // forms must not be mixed up.
         repo->git({"config", "extensions.worktreeConfig", "true"});
         repo->git({"config", "core.hooksPath", "/shared/hooks"});
         git_ok(linked, {"config", "--worktree", "core.hooksPath", "/linked/hooks"});
         return Fixture{{repo, root}, {{"main", repo->path()}, {"linked", linked}}};
       }},
      {"ignorecase worktrees",
       [] {
         auto repo = history_repo();
         auto root = std::make_shared<bm::testing::TempDir>("bm-wtcase");
         repo->git({"config", "core.ignorecase", "true"});
         // By bytes "Beta" comes before "alpha", and with case ignored it comes after, so the
         // order of the list shows whether core.ignorecase was taken into account.
         repo->git({"worktree", "add", "-q", "--detach", (root->path() / "Beta").string(), "main"});
         repo->git({"worktree", "add", "-q", "--detach", (root->path() / "alpha").string(), "main"});
         return Fixture{{repo, root}, {{"main", repo->path()}}};
       }},
      {"submodule",
       [] {
         auto pair = std::make_shared<testing::SuperWithSub>();
         // The submodule lies inside the other repository, so a search upwards from sub must stop
         // at the nearer one.
         return Fixture{{pair}, {{"super", pair->super.path()}, {"sub", pair->super.path() / "sub"}}};
       }},
      {"config include",
       [] {
         auto repo = history_repo();
         write_file(repo->path() / "extra.cfg", "[user]\n\tname = Included\n");
         // Git resolves a relative include against the folder of the config file, here .git, hence
         // the step up to reach extra.cfg.
         repo->git({"config", "include.path", "../extra.cfg"});
         return Fixture{{repo}, {{"top", repo->path()}}};
       }},
      {"unborn branch",
       [] {
         auto root = std::make_shared<bm::testing::TempDir>("bm-unborn");
         // HEAD names refs/heads/main, which has no commit yet, so questions about HEAD have to
         // fail just as git fails.
         git_ok(root->path(), {"init", "-q", "-b", "main"});
         return Fixture{{root}, {{"top", root->path()}}};
       }},
      {"odd refs and files",
       [] {
         auto repo = history_repo();
         // The symbolic ref now points at a ref that does not exist, so "origin" no longer leads
         // to a commit.
         repo->git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"});
         repo->git({"tag", "main-tag"});
         // The tag v1 exists already, so the short name v1 now fits both a tag and a branch.
         repo->git({"branch", "v1"});
         // With such a file in the top folder, git log cannot tell whether "feature" means the
         // branch or the path and refuses the question.
         write_file(repo->path() / "feature", "a file named like a branch\n");
         repo->git({"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""});
         return Fixture{{repo}, {{"top", repo->path()}}};
       }},
      {"after gc",
       [] {
         auto repo = history_repo();
         // Unlike the packed refs shape, this packs the objects as well, so commits can no longer
         // be read from loose files.
         repo->git({"gc", "-q"});
         return Fixture{{repo}, {{"top", repo->path()}}};
       }},
      {"outside every repository",
       [] {
         auto root = std::make_shared<bm::testing::TempDir>("bm-norepo");
         fs::create_directories(root->path() / "plain");
         return Fixture{{root}, {{"plain folder", root->path() / "plain"}}};
       }},
  };
  return list;
}

// The questions, with "{head}" standing for HEAD's id; `answered` marks the ones the
// reader must answer itself in the loose fixture's top folder.
struct Question {
  Args args;
  // False does not forbid an answer. It only exempts the question from the test that demands one;
  // whatever the reader does answer is still compared with git in every fixture.
  bool answered;
};

// The whole list is asked in turn in each place, so no question may disturb the ones after it;
// "worktree prune" fits because the worktrees made here still exist. A missing ref is expected to
// be answered with -q, where failure prints nothing, and is not required without it, where git
// writes an error message.
const std::vector<Question> kQuestions = {
    {{"rev-parse", "HEAD"}, true},
    {{"rev-parse", "main"}, true},
    {{"rev-parse", "light"}, false},
    {{"rev-parse", "--verify", "HEAD"}, true},
    {{"rev-parse", "-q", "--verify", "HEAD"}, true},
    {{"rev-parse", "--verify", "--quiet", "refs/heads/feature"}, true},
    {{"rev-parse", "-q", "--verify", "refs/heads/missing"}, true},
    {{"rev-parse", "--verify", "refs/heads/missing"}, false},
    {{"rev-parse", "-q", "--verify", "missing^{commit}"}, true},
    {{"rev-parse", "-q", "--verify", "feature^{commit}"}, true},
    {{"rev-parse", "-q", "--verify", "origin/main^{commit}"}, true},
    {{"rev-parse", "-q", "--verify", "v1^{commit}"}, false},
    {{"rev-parse", "-q", "--verify", "{head}^{commit}"}, true},
    {{"rev-parse", "-q", "--verify", "MERGE_HEAD"}, true},
    {{"rev-parse", "-q", "--verify", "HEAD^0"}, true},
    {{"rev-parse", "-q", "--verify", "HEAD^1"}, true},
    {{"rev-parse", "-q", "--verify", "HEAD^2"}, true},
    {{"rev-parse", "-q", "--verify", "main^3"}, true},
    {{"rev-parse", "-q", "--verify", "feature^2"}, true},
    {{"rev-parse", "-q", "--verify", "light^1"}, false},
    {{"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}, true},
    {{"rev-parse", "--abbrev-ref", "--symbolic-full-name", "main@{upstream}"}, true},
    {{"rev-parse", "--abbrev-ref", "--symbolic-full-name", "feature@{u}"}, false},
    {{"show-ref", "--verify", "--quiet", "refs/heads/main"}, true},
    {{"show-ref", "--verify", "--quiet", "refs/heads/missing"}, true},
    {{"show-ref", "--verify", "--quiet", "refs/tags/v1"}, true},
    {{"config", "--get", "user.name"}, true},
    {{"config", "--get", "User.Email"}, true},
    {{"config", "--get", "core.bare"}, true},
    {{"config", "--get", "branch.feature.merge"}, true},
    {{"config", "--get", "no.such-key"}, true},
    {{"config", "--get", "brindlemor.flag"}, true},
    {{"config", "--get", "brindlemor.multi"}, true},
    {{"config", "--local", "--get", "Brindlemor.Multi"}, true},
    {{"rev-parse", "-q", "--verify", "origin"}, true},
    {{"rev-parse", "-q", "--verify", "origin^{commit}"}, true},
    {{"rev-parse", "-q", "--verify", "abc"}, true},
    {{"config", "--get", "core.hooksPath"}, true},
    {{"config", "--local", "--get", "core.hooksPath"}, true},
    {{"rev-parse", "-q", "--verify", "v1"}, false},
    {{"rev-parse", "feature"}, true},
    {{"log", "-1", "--format=%B", "feature"}, true},
    {{"config", "--local", "--get", "core.bare"}, true},
    {{"config", "--local", "--get", "user.name"}, true},
    {{"worktree", "list", "--porcelain"}, true},
    {{"merge-base", "--is-ancestor", "feature", "main"}, true},
    {{"merge-base", "--is-ancestor", "main", "feature"}, true},
    {{"merge-base", "--is-ancestor", "HEAD", "HEAD"}, true},
    {{"log", "-1", "--format=%B", "HEAD"}, true},
    {{"cat-file", "-e", "{head}^{commit}"}, true},
    {{"ls-files", "--others", "--exclude-standard", "-z", "--", ":(glob)**/.env", ":(glob)**/.env.*"}, true},
    {{"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z", "--", ":(glob)**/.env",
      ":(glob)**/.env.*"},
     true},
    {{"worktree", "prune"}, true},
};

// Questions outside the reader's subset.
const std::vector<Args> kOutsideSubset = {
    {"status", "--porcelain"},
    {"rev-parse", "--show-toplevel"},
    {"rev-parse", "HEAD~1"},
    {"rev-parse", "--verify", "-q", "HEAD~1"},
    {"log", "--oneline", "-1"},
    {"config", "--bool", "--get", "core.bare"},
    {"config", "--get-all", "user.name"},
    {"symbolic-ref", "--quiet", "--short", "HEAD"},
    {"branch", "--no-track", "only-a-name"},
    {"worktree", "list"},
    {"cat-file", "-e", "HEAD^{commit}"},
    {"-c", "x.y=z", "rev-parse", "HEAD"},
    {},
};

// Works on a copy, so the shared table keeps its placeholder for the next place. Only the first
// placeholder in each argument is replaced, and 6 is its length: "{head}^{commit}" becomes the id
// followed by "^{commit}".
Args filled(const Args& args, const std::string& head) {
  Args out = args;
  for (auto& arg : out) {
    if (auto at = arg.find("{head}"); at != std::string::npos) arg.replace(at, 6, head);
  }
  return out;
}

std::string shown(const Args& args) { return join_texts(args, " "); }

// Asks git itself, so the id does not depend on the reader under test. Where git fails, as on an
// unborn branch or outside a repository, 40 zeros still make a well-formed id for the questions to
// carry.
std::string head_of(const fs::path& dir) {
  GitOutput out = spawn_git({"rev-parse", "HEAD"}, dir);
  return out.ok ? first_line(out) : std::string(40, '0');
}

TEST(GitRead, EveryAnswerIsTheOneGitGivesInEveryRepositoryShape) {
  size_t answers = 0;
  for (const auto& [name, build] : fixtures()) {
    Fixture fixture = build();
    for (const auto& place : fixture.places) {
      std::string head = head_of(place.dir);
      for (const auto& question : kQuestions) {
        Args args = filled(question.args, head);
        auto answer = git_read(args, place.dir);
        // Declining is allowed here, because the caller then asks git. Only a wrong answer is an
        // error, so the program is started just for questions the reader took on.
        if (!answer) continue;
        ++answers;
        GitOutput git = spawn_git(args, place.dir);
        SCOPED_TRACE(name + " / " + place.label + ": git " + shown(args));
        EXPECT_EQ(answer->stdout_text, git.stdout_text);
        EXPECT_EQ(answer->stderr_text, git.stderr_text);
        // Failures count as answers too: the output, the error text and the success flag must all
        // agree with git.
        EXPECT_EQ(answer->ok, git.ok);
      }
    }
  }
  // Without this bound a reader that declined everything would skip each comparison and pass. The
  // answers over all places together must outnumber one full pass through the list.
  EXPECT_GT(answers, kQuestions.size());
}

// The counterpart of the comparison above, which tolerates declines: here a question marked as
// answered must really be answered. Whether the answer is right is not checked again.
TEST(GitRead, AnswersItsOwnQuestionsInAPlainRepository) {
  Fixture fixture = loose_fixture();
  const fs::path& dir = fixture.places.front().dir;
  std::string head = head_of(dir);
  for (const auto& question : kQuestions) {
    if (!question.answered) continue;
    EXPECT_TRUE(git_read(filled(question.args, head), dir)) << shown(question.args);
  }
}

TEST(GitRead, LeavesQuestionsOutsideItsSubsetToGit) {
  Fixture fixture = loose_fixture();
  for (const auto& args : kOutsideSubset) {
    EXPECT_FALSE(git_read(args, fixture.places.front().dir)) << shown(args);
  }
}

TEST(GitRead, RefusesEveryQuestionOfARepositoryWithAnIncludedConfig) {
  auto repo = history_repo();
  write_file(repo->path() / "extra.cfg", "[user]\n\tname = Included\n");
  repo->git({"config", "include.path", "../extra.cfg"});
  std::uint64_t before = read_refusal_count();
  EXPECT_FALSE(git_read({"config", "--get", "user.name"}, repo->path()));
  // This question needs no config value, yet it is refused as well: the include rules out the
  // whole repository, not just lookups that the included file could change.
  EXPECT_FALSE(git_read({"rev-parse", "HEAD"}, repo->path()));
  // The counter runs on across the tests of the process, so only the difference is checked: one
  // for each refused question.
  EXPECT_EQ(read_refusal_count(), before + 2);
}

TEST(GitRead, PackedObjectsAreLeftToGitButRefsStillAnswer) {
  auto repo = history_repo();
  repo->git({"gc", "-q"});
  // Ancestry, messages and parents are stored in the commit objects, which gc has just moved into
  // a pack.
  EXPECT_FALSE(git_read({"merge-base", "--is-ancestor", "feature", "main"}, repo->path()));
  EXPECT_FALSE(git_read({"log", "-1", "--format=%B", "HEAD"}, repo->path()));
  EXPECT_FALSE(git_read({"rev-parse", "-q", "--verify", "HEAD^1"}, repo->path()));
  // HEAD^0 is the commit HEAD already names, so the id from the ref is enough and the packed
  // object need not be opened. HEAD^1 above needs the list of parents.
  auto head = git_read({"rev-parse", "-q", "--verify", "HEAD^0"}, repo->path());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->stdout_text, repo->head() + "\n");
}

TEST(GitRead, AFolderOutsideEveryRepositoryGetsGitsOwnRefusal) {
  bm::testing::TempDir root("bm-outside");
  auto answer = git_read({"rev-parse", "HEAD"}, root.path());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  // No newline ends the expected text. The fixture outside every repository compares this same
  // field with what spawn_git returns, so both use that form.
  EXPECT_EQ(answer->stderr_text, "fatal: not a git repository (or any of the parent directories): .git");
  // Git reads the global configuration there, so the reader does not answer for it.
  EXPECT_FALSE(git_read({"config", "--get", "user.name"}, root.path()));
  // GIT_DIR takes the place of git's upward search for a repository, so with it in the environment
  // the reader declines the question it answered above.
  bm::testing::ScopedEnv dir("GIT_DIR", "");
  EXPECT_FALSE(git_read({"rev-parse", "HEAD"}, root.path()));
}

TEST(GitRead, EnvSearchIsLeftToGitWhenAnEnvFileExists) {
  auto repo = history_repo();
  Args question = {"ls-files", "--others", "--exclude-standard", "-z", "--", ":(glob)**/.env", ":(glob)**/.env.*"};
  write_file(repo->path() / "sub/folder/.envrc", "x\n");
  // The name .envrc matches neither ".env" nor ".env.*", so the reader can still answer that
  // nothing was found.
  ASSERT_TRUE(git_read(question, repo->path()));
  write_file(repo->path() / "sub/folder/.env.local", "x\n");
  EXPECT_FALSE(git_read(question, repo->path()));
  // Confirms that git really lists the file, so an answer of "nothing found" would have been
  // wrong.
  EXPECT_NE(spawn_git(question, repo->path()).stdout_text, "");
  // Any case of the letters is enough to leave the question to git.
  fs::remove(repo->path() / "sub/folder/.env.local");
  write_file(repo->path() / "deep/down/.ENV", "x\n");
  EXPECT_FALSE(git_read(question, repo->path()));
}

TEST(GitRead, MessagesForAnotherLogEncodingAreLeftToGit) {
  auto repo = history_repo();
  Args question = {"log", "-1", "--format=%B", "HEAD"};
  ASSERT_TRUE(git_read(question, repo->path()));
  // When no log output encoding is set, git uses the commit encoding for it, so this one setting
  // already makes git convert messages to latin1.
  repo->git({"config", "i18n.commitEncoding", "latin1"});
  EXPECT_FALSE(git_read(question, repo->path()));
  // The output encoding takes precedence over the commit encoding. With UTF-8 named outright, the
  // reader can answer again although latin1 is still configured.
  repo->git({"config", "i18n.logOutputEncoding", "UTF-8"});
  EXPECT_TRUE(git_read(question, repo->path()));
}

TEST(GitRead, UpstreamOfADetachedHeadIsLeftToGit) {
  auto repo = history_repo();
  // A bare @{u} means the upstream of the current branch, and a detached HEAD has no current
  // branch to look up.
  repo->git({"checkout", "-q", "--detach"});
  EXPECT_FALSE(git_read({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}, repo->path()));
}

// ---- the entry: switch, counting line, worktree list store ----

TEST(ReaderEntry, OffSwitchIsExactlyZero) {
  auto repo = history_repo();
  {
    // Blanks around the zero are ignored. The switch covers the ticket as well, so no worktree
    // list can be remembered while the reader is off.
    bm::testing::ScopedEnv off("BRINDLEMOR_GIT_INPROC", " 0 ");
    EXPECT_FALSE(read_git_in_process({"rev-parse", "HEAD"}, repo->path()));
    EXPECT_FALSE(worktree_list_ticket({"worktree", "list", "--porcelain"}, repo->path()));
  }
  // The value is compared as text, not as a number, so "00" leaves the reader on.
  bm::testing::ScopedEnv on("BRINDLEMOR_GIT_INPROC", "00");
  EXPECT_TRUE(read_git_in_process({"rev-parse", "HEAD"}, repo->path()));
}

TEST(ReaderEntry, LogsTheCountAtPowersOfTen) {
  auto repo = history_repo();
  LogSince log;
  // Each answer must succeed, since the log line depends on the number of answers given and a
  // decline would shorten the run.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(read_git_in_process({"rev-parse", "HEAD"}, repo->path()));
  std::string text = log.text();
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("git read(s) from files without starting git;", at)) != std::string::npos; ++at) {
    ++lines;
  }
  // 100 answers pass at least one of 10 and 100 whatever the count was before.
  EXPECT_GE(lines, 1u);
  // A run of 100 answers can pass at most three powers of ten: 1, 10 and 100, when the count
  // starts at zero.
  EXPECT_LE(lines, 3u);
}

TEST(ReaderEntry, SilentDeclinesAreNotCountedAsLeftToGit) {
  auto repo = history_repo();
  std::uint64_t before = read_refusal_count();
  // An upstream question for an unknown branch and a command the reader does not handle are
  // declined without touching the counter.
  EXPECT_FALSE(git_read({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "nobranch@{u}"}, repo->path()));
  EXPECT_FALSE(git_read({"status"}, repo->path()));
  EXPECT_EQ(read_refusal_count(), before);
  // The tag v1 might need its object read to reach the commit, so this decline is counted, and
  // counted again when the question is repeated.
  EXPECT_FALSE(git_read({"rev-parse", "-q", "--verify", "v1^{commit}"}, repo->path()));
  EXPECT_FALSE(git_read({"rev-parse", "-q", "--verify", "v1^{commit}"}, repo->path()));
  EXPECT_EQ(read_refusal_count(), before + 2);
  // Logged once for the life of the process, however often it is met.
  std::string text = testing::log_text();
  const std::string line = "asking git instead of reading files: peeling a ref that may be a tag";
  size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  // The search starts just behind the first hit, so any second copy of the line would be found.
  // The text is the log as a whole, not a LogSince, because an earlier test may already have
  // caused the single line.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

TEST(ReaderEntry, RemembersGitsWorktreeListWhileTheStampHolds) {
  auto repo = history_repo();
  Args list = {"worktree", "list", "--porcelain"};
  // The ticket is taken before the list is known and ties a later output to the state of the
  // repository at this moment.
  auto ticket = worktree_list_ticket(list, repo->path());
  ASSERT_TRUE(ticket);
  // Git would never print this text, so getting it back proves that the answer came from the store
  // and not from the files.
  GitOutput marked{"worktree remembered\n", "", true};
  remember_worktree_list(*ticket, marked);
  auto answer = read_git_in_process(list, repo->path());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->stdout_text, marked.stdout_text);

  // A failed output, or one taken before a change, is not kept.
  repo->git({"branch", "other"});
  // Switching the branch changes what the list says of the main worktree, so the old ticket no
  // longer fits and the text handed in with it must not come back.
  repo->git({"checkout", "-q", "other"});
  remember_worktree_list(*ticket, marked);
  EXPECT_NE(read_git_in_process(list, repo->path())->stdout_text, marked.stdout_text);
  auto fresh = worktree_list_ticket(list, repo->path());
  ASSERT_TRUE(fresh);
  // The ticket is current this time, so the failed flag alone has to keep the output from being
  // stored.
  remember_worktree_list(*fresh, GitOutput{"worktree failed\n", "", false});
  EXPECT_NE(read_git_in_process(list, repo->path())->stdout_text, "worktree failed\n");

  // Stored with a ticket that still holds, so that the clearing below has something to drop. If
  // the marked text survived it, the comparison with git would fail.
  remember_worktree_list(*fresh, marked);
  clear_git_read_caches();
  EXPECT_EQ(read_git_in_process(list, repo->path())->stdout_text, spawn_git(list, repo->path()).stdout_text);
  // Only the porcelain form gets a ticket; the plain list prints another format.
  EXPECT_FALSE(worktree_list_ticket({"worktree", "list"}, repo->path()));
}

// The repository is found once and kept; each change below must still show in the next
// answer, exactly as git gives it.
TEST(KeptRepository, EveryChangeBetweenQuestionsShowsInTheNextAnswer) {
  auto repo = history_repo();
  const fs::path sub = repo->path() / "sub/folder";
  struct Change {
    std::string label;
    std::function<void()> make;
    fs::path dir;
    Args question;
  };
  // The order matters, since each change builds on the repository the earlier ones left. The
  // rewritten ref file shows in HEAD only because the switch before it put HEAD on feature, and
  // the subfolder's repository must exist before it can be moved away.
  const std::vector<Change> changes = {
      {"a new commit", [&] {
         repo->write("new.txt", "new\n");
         repo->commit_all("one more");
       }, repo->path(),
       {"rev-parse", "HEAD"}},
      {"a commit asked from a subfolder", [&] {
         repo->write("two.txt", "two\n");
         repo->commit_all("two more");
       }, sub,
       {"rev-parse", "-q", "--verify", "refs/heads/main"}},
      {"a branch switch", [&] { repo->git({"checkout", "-q", "feature"}); }, repo->path(), {"rev-parse", "HEAD"}},
      // The same inode and size, another id: only the file's times tell.
      {"a ref file rewritten in place",
       [&] { write_file(repo->path() / ".git/refs/heads/feature", repo->git({"rev-parse", "main"})); },
       repo->path(), {"rev-parse", "HEAD"}},
      {"a worktree added",
       [&] { repo->git({"worktree", "add", "-q", "--detach", (repo->path().parent_path() / "added").string()}); },
       repo->path(), {"worktree", "list", "--porcelain"}},
      {"a config value set", [&] { repo->git({"config", "user.name", "Someone Else"}); }, repo->path(),
       {"config", "--get", "user.name"}},
      {"a repository made in the subfolder",
       [&] {
         // The branch is called inner so that refs/heads/main is missing in this repository. When
         // its .git is moved away next, the same question goes from a quiet failure to the id in
         // the outer repository, which shows that the search was made afresh.
         git_ok(sub, {"init", "-q", "-b", "inner"});
         write_file(sub / "inner.txt", "inner\n");
         git_ok(sub, {"add", "inner.txt"});
         git_ok(sub, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "inner"});
       },
       sub, {"rev-parse", "HEAD"}},
      {"the subfolder's repository moved away", [&] { fs::rename(sub / ".git", sub / "moved.git"); }, sub,
       {"rev-parse", "-q", "--verify", "refs/heads/main"}},
      {"the repository moved away", [&] { fs::rename(repo->path() / ".git", repo->path() / "moved.git"); },
       repo->path(), {"rev-parse", "HEAD"}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.label);
    // This question also makes the reader find and keep the repository, so the one after the
    // change meets a kept state that could be stale.
    auto before = git_read(change.question, change.dir);
    ASSERT_TRUE(before);
    change.make();
    auto after = git_read(change.question, change.dir);
    GitOutput git = spawn_git(change.question, change.dir);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->stdout_text, git.stdout_text);
    EXPECT_EQ(after->stderr_text, git.stderr_text);
    EXPECT_EQ(after->ok, git.ok);
    // The change must alter the output or the success flag. If it did not, a stale answer would
    // also agree with git and the case would prove nothing.
    EXPECT_NE(std::tie(before->stdout_text, before->ok), std::tie(after->stdout_text, after->ok));
  }
}

TEST(KeptRepository, IsTheSameWhileNothingChangesAndFoundAgainAfter) {
  auto repo = history_repo();
  auto first = kept_repository(repo->path().string());
  auto again = kept_repository(repo->path().string());
  // The outer value tells whether there was an answer at all, the inner one whether it holds a
  // repository. Both are checked before anything is read through them.
  ASSERT_TRUE(first && *first && again && *again);
  // The address is compared, not the content: the same object means the repository was not read a
  // second time.
  EXPECT_EQ(first->get(), again->get());
  // Git writes its config through a lock file renamed into place.
  repo->git({"config", "brindlemor.flag", "false"});
  auto changed = kept_repository(repo->path().string());
  ASSERT_TRUE(changed && *changed);
  EXPECT_NE(first->get(), changed->get());
  // A new object alone is not enough; its entries must also hold the value git has just written.
  EXPECT_EQ(last_config_value((*changed)->entries, "brindlemor.flag"), std::optional<std::string>("false"));
  clear_git_read_caches();
  auto cleared = kept_repository(repo->path().string());
  ASSERT_TRUE(cleared && *cleared);
  // Nothing on disk changed since the last call, so only the clearing can account for a new
  // object.
  EXPECT_NE(changed->get(), cleared->get());
}

// ---- the writes, against git making the same change in a twin ----

struct Twins {
  // The reader writes in one repository and git makes the same change in the other. The folders
  // and commit ids may differ between the two, so the tests compare files and mask ids where they
  // occur.
  Repo ours{"ours"};
  Repo theirs{"theirs"};
  // Replaces the whole file on both sides, so the two start with equal bytes and any later
  // difference comes from the write under test.
  void same_config(std::string_view text) {
    write_file(ours / ".git/config", text);
    write_file(theirs / ".git/config", text);
  }
};

// Has the layout git itself writes: a section header, then one tab, the key, " = " and the value.
// Several cases below append sections to it or break this form on purpose.
constexpr std::string_view kPlainConfig =
    "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n\tlogallrefupdates = true\n";

TEST(GitReadWrites, ConfigWritesGiveTheBytesGitWrites) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"brindlemor.workBranch", "main"},     {"core.hooksPath", "/tmp/hooks"}, {"branch.feature/x.remote", "origin"},
      {"extensions.worktreeConfig", "true"}, {"Brindle.WorkBranch", "x"},      {"Core.hooksPath", "/tmp/hooks"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    // Each key gets fresh twins, so a section added for one key cannot change where the next one
    // is written.
    Twins twins;
    twins.same_config(kPlainConfig);
    LogSince log;
    auto answer = git_read({"config", key, value}, twins.ours.path());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    GitOutput git = spawn_git({"config", key, value}, twins.theirs.path());
    ASSERT_TRUE(git.ok);
    // The whole file is compared, not only the new value, so the place of the section, the
    // indentation and the spelling of the key must match too. "Core.hooksPath", for instance,
    // belongs to the [core] section already there.
    EXPECT_EQ(read_file(twins.ours / ".git/config"), read_file(twins.theirs / ".git/config"));
    EXPECT_FALSE(fs::exists(twins.ours / ".git/config.lock"));
    EXPECT_TRUE(log.has("without git"));
  }
}

TEST(GitReadWrites, AValueAlreadySetIsAnsweredOnlyWhereGitWouldNotRewriteTheLine) {
  // Git writes the line anew as a tab, the key as asked, " = " and the value. Leaving the file
  // alone gives the same bytes only if the line already looks like that. "workBranch=main ; note"
  // has other spacing and "workbranch" another spelling, so both are left to git.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"[brindlemor]\n\tworkBranch = main\n", "brindlemor.workBranch", true},
      {"[brindlemor]\n  workBranch=main ; note\n", "brindlemor.workBranch", false},
      {"[brindlemor]\n\tworkbranch = main\n", "brindlemor.workBranch", false},
      {"[extensions]\n\tworktreeConfig = true\n", "extensions.worktreeConfig", true},
  };
  for (const auto& [tail, key, answered] : cases) {
    SCOPED_TRACE(tail);
    Twins twins;
    // Each case asks for the value that its config text already holds.
    std::string value = key.starts_with("extensions") ? "true" : "main";
    twins.same_config(std::string(kPlainConfig) + tail);
    auto answer = git_read({"config", key, value}, twins.ours.path());
    EXPECT_EQ(answer.has_value(), answered);
    ASSERT_TRUE(spawn_git({"config", key, value}, twins.theirs.path()).ok);
    if (answered) {
      EXPECT_EQ(read_file(twins.ours / ".git/config"), read_file(twins.theirs / ".git/config"));
    }
  }
}

TEST(GitReadWrites, WorktreeHooksPathCreatesTheFileGitCreates) {
  Twins twins;
  // With this extension on, git keeps --worktree settings of the main worktree in
  // .git/config.worktree, a file that does not exist here until the write makes it.
  twins.same_config(std::string(kPlainConfig) + "[extensions]\n\tworktreeConfig = true\n");
  Args question = {"config", "--worktree", "core.hooksPath", "/tmp/guard-hooks"};
  auto answer = git_read(question, twins.ours.path());
  ASSERT_TRUE(answer);
  ASSERT_TRUE(spawn_git(question, twins.theirs.path()).ok);
  EXPECT_EQ(read_file(twins.ours / ".git/config.worktree"), read_file(twins.theirs / ".git/config.worktree"));
  // Asked again with the same value, nothing changes and the answer is the same.
  auto again = git_read(question, twins.ours.path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ok);
  // Once the file holds another value the line would have to be replaced, and the reader leaves
  // that to git.
  EXPECT_FALSE(git_read({"config", "--worktree", "core.hooksPath", "/tmp/other"}, twins.ours.path()));
}

TEST(GitReadWrites, ConfigWritesItCannotMakeExactlyLeaveTheFileAsItWas) {
  // Each entry is a label, then the config text to start from and the key to set. The value is the
  // same plain word throughout, so it is the file or the key that makes the reader decline.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"two core headers", {std::string(kPlainConfig) + "[core]\n\tx = 1\n", "core.hooksPath"}},
      {"blank line in section", {"[core]\n\tbare = false\n\n", "core.hooksPath"}},
      {"comment in section", {"[core]\n\tbare = false\n# note\n", "core.hooksPath"}},
      {"quoted value in section", {"[core]\n\tbare = false\n\tx = \"a b\"\n", "core.hooksPath"}},
      {"windows line ends", {"[core]\r\n\tbare = false\r\n", "brindlemor.workBranch"}},
      {"key already set", {std::string(kPlainConfig) + "[brindlemor]\n\tworkBranch = old\n", "brindlemor.workBranch"}},
      {"blank in subsection", {std::string(kPlainConfig), "branch.a b.remote"}},
  };
  for (const auto& [label, setup] : cases) {
    SCOPED_TRACE(label);
    Repo repo;
    write_file(repo / ".git/config", setup.first);
    EXPECT_FALSE(git_read({"config", setup.second, "value"}, repo.path()));
    // A declined write must leave no trace: git is asked next, and it has to find the file
    // untouched and no lock in its way.
    EXPECT_EQ(read_file(repo / ".git/config"), setup.first);
    EXPECT_FALSE(fs::exists(repo / ".git/config.lock"));
  }
  Repo repo;
  std::string before = read_file(repo / ".git/config");
  // These are values git would quote or escape in the file, such as one with "#", which starts a
  // comment, or one with a blank at the end, and one that reads like an option.
  for (const char* value : {"a#b", "a b ", "say \"x\"", "", "-x"}) {
    EXPECT_FALSE(git_read({"config", "brindlemor.workBranch", value}, repo.path())) << value;
  }
  EXPECT_EQ(read_file(repo / ".git/config"), before);
}

TEST(GitReadWrites, ALockHeldByAnotherWriterSendsTheWriteToGit) {
  Repo repo;
  std::string before = read_file(repo / ".git/config");
  // Git guards its config by creating this file first and renaming it into place, so finding it
  // there means that another writer is at work. The reader declines and changes neither file.
  write_file(repo / ".git/config.lock", "");
  EXPECT_FALSE(git_read({"config", "brindlemor.workBranch", "main"}, repo.path()));
  EXPECT_EQ(read_file(repo / ".git/config"), before);
  EXPECT_TRUE(fs::exists(repo / ".git/config.lock"));  // someone else's lock stays
}

// The reflog line with the time masked: git and the reader may straddle a second.
std::string masked_reflog(std::string line) {
  // In a reflog line "> " closes the mail address and the tab opens the message; the seconds and
  // the time zone stand between them. A line lacking either mark is returned as it is, so a
  // malformed line still shows up in the comparison.
  size_t close = line.find("> ");
  size_t tab = line.find('\t');
  if (close == std::string::npos || tab == std::string::npos) return line;
  return line.substr(0, close + 2) + "<time>" + line.substr(tab);
}

TEST(GitReadWrites, BranchCreationWritesTheRefAndReflogGitWrites) {
  Twins twins;
  // The slash in the name means that a folder "feature" is needed below both refs/heads and
  // logs/refs/heads.
  Args question = {"branch", "--no-track", "feature/x", "main"};
  LogSince log;
  auto answer = git_read(question, twins.ours.path());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->stdout_text, "");
  ASSERT_TRUE(spawn_git(question, twins.theirs.path()).ok);

  EXPECT_EQ(read_file(twins.ours / ".git/refs/heads/feature/x"), twins.ours.head() + "\n");
  std::string ours_log = read_file(twins.ours / ".git/logs/refs/heads/feature/x");
  std::string theirs_log = read_file(twins.theirs / ".git/logs/refs/heads/feature/x");
  // The commit ids of the twins may differ, so each log has its own id replaced before the
  // comparison. Replacing the first hit is enough, because the line for a new branch names the
  // commit once, after an old id of zeros.
  auto with_id = [](std::string text, const std::string& id) {
    size_t at = text.find(id);
    return at == std::string::npos ? text : text.replace(at, id.size(), "<id>");
  };
  EXPECT_EQ(with_id(masked_reflog(ours_log), twins.ours.head()),
            with_id(masked_reflog(theirs_log), twins.theirs.head()));
  EXPECT_TRUE(ours_log.ends_with("\tbranch: Created from main\n"));
  EXPECT_FALSE(fs::exists(twins.ours / ".git/refs/heads/feature/x.lock"));
  EXPECT_TRUE(log.has(fmt::format("created branch feature/x at {} in {} without git", twins.ours.head(),
                                  (twins.ours / ".git").string())));
  // Git sees the branch the reader made.
  EXPECT_EQ(twins.ours.git({"rev-parse", "feature/x"}), twins.ours.head() + "\n");
}

TEST(GitReadWrites, BranchCreationItCannotMakeExactlyChangesNothing) {
  struct Case {
    const char* label;
    std::function<void(Repo&)> setup;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"invalid name", [](Repo&) {}, "bad..name"},
      {"name with a double slash", [](Repo&) {}, "a//b"},
      {"existing branch prefix",
       [](Repo& r) {
         // The branch feature is a file below refs/heads, so no folder of that name can be made to
         // hold x.
         r.git({"branch", "feature"});
       },
       "feature/x"},
      {"packed branch below the name",
       [](Repo& r) {
         r.git({"branch", "feature/deep"});
         // After packing, feature/deep stands only in packed-refs, so the clash with a branch
         // named feature has to be found there and not among the loose files.
         r.git({"pack-refs", "--all"});
       },
       "feature"},
      {"left-over lock", [](Repo& r) { write_file(r / ".git/refs/heads/crashed.lock", ""); }, "fresh"},
      {"reflog of a deleted branch", [](Repo& r) { write_file(r / ".git/logs/refs/heads/gone", "x\n"); }, "gone"},
      {"reference-transaction hook", [](Repo& r) { write_file(r / ".git/hooks/reference-transaction", ""); }, "h"},
      {"logAllRefUpdates spelled yes",
       [](Repo& r) {
         // Git takes yes for true in a boolean setting; the reader leaves this spelling to git.
         r.git({"config", "core.logAllRefUpdates", "yes"});
       },
       "y"},
      {"shared repository",
       [](Repo& r) {
         // In a shared repository git gives new files wider permissions, which is part of making
         // the change exactly.
         r.git({"config", "core.sharedRepository", "group"});
       },
       "s"},
      {"symlink among branches",
       [](Repo& r) { fs::create_symlink(r / ".git/refs/heads/main", r / ".git/refs/heads/linked"); }, "l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Repo repo;
    // The setup runs before the refs are listed, so branches it creates belong to the state that
    // must stay the same.
    c.setup(repo);
    std::string refs_before = repo.git({"for-each-ref"});
    EXPECT_FALSE(git_read({"branch", "--no-track", c.name, "main"}, repo.path()));
    // Git lists the refs both times, loose and packed alike, so a ref the reader had written would
    // show whatever file it went into.
    EXPECT_EQ(repo.git({"for-each-ref"}), refs_before);
    EXPECT_FALSE(fs::exists(repo / (std::string(".git/refs/heads/") + c.name + ".lock")));
  }
  Repo repo;
  // Git takes the time for the reflog line from this variable, so the reader does not create a
  // branch while it is in the environment.
  bm::testing::ScopedEnv date("GIT_COMMITTER_DATE", "");
  EXPECT_FALSE(git_read({"branch", "--no-track", "dated", "main"}, repo.path()));
  EXPECT_FALSE(fs::exists(repo / ".git/refs/heads/dated"));
}

TEST(GitReadWrites, BranchNamesDifferingInCaseConflictOnlyWhenCaseIsIgnored) {
  Repo repo;
  repo.git({"branch", "Feature"});
  repo.git({"config", "core.ignorecase", "true"});
  EXPECT_FALSE(git_read({"branch", "--no-track", "feature", "main"}, repo.path()));
  repo.git({"config", "core.ignorecase", "false"});
  // Only the setting changed between the two questions, so it decides whether "Feature" stands in
  // the way of "feature". It also shows that a new config value is noticed at once.
  EXPECT_TRUE(git_read({"branch", "--no-track", "feature", "main"}, repo.path()));
}

TEST(GitReadWrites, NoReflogWhenLogAllRefUpdatesIsFalse) {
  Repo repo;
  repo.git({"config", "core.logAllRefUpdates", "false"});
  ASSERT_TRUE(git_read({"branch", "--no-track", "quiet", "main"}, repo.path()));
  // The branch itself must still be made; the setting does away with its log only.
  EXPECT_TRUE(fs::exists(repo / ".git/refs/heads/quiet"));
  EXPECT_FALSE(fs::exists(repo / ".git/logs/refs/heads/quiet"));
}

}  // namespace
}  // namespace bm::git
