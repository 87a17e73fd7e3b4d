/*
 * Runs the conflict helpers against real repositories: whether a checkout is busy, which files
 * conflict, whether rerere has settled a merge, how a commit range is described and what the main
 * branch is called. Most tests move one repository through several states, so the steps within a
 * test depend on their order.
 */
#include "git/conflict_helpers.h"

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "support/env.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// main and side both change "f" differently from a common base.
struct Clash {
  Repo repo;
  Clash() {
    repo.write("f", "base\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("f", "side\n");
    repo.commit_all("AB-1 side change");
    // Going back to main before the next commit makes the two tips siblings, so that merging side
    // can't fast-forward.
    repo.git({"checkout", "-q", "main"});
    repo.write("f", "main\n");
    repo.commit_all("main change");
  }
};

TEST(ConflictHelpers, BusyCheckouts) {
  Repo repo;
  EXPECT_FALSE(checkout_busy(repo.path()));
  repo.write("loose", "x");
  // An untracked file alone is enough to make a checkout busy.
  EXPECT_TRUE(checkout_busy(repo.path()));
  fs::remove(repo / "loose");

  auto linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  EXPECT_FALSE(checkout_busy(linked));
  // For a linked worktree git answers with a path in that worktree's own git folder, so the
  // made-up rebase marks only this checkout and the main one stays free.
  auto answer = git_ok(linked, {"rev-parse", "--git-path", "rebase-merge"});
  fs::path rebase = answer.substr(0, answer.size() - 1);
  // A relative answer would make the folder under the test process's working directory instead.
  ASSERT_TRUE(rebase.is_absolute());
  fs::create_directories(rebase);
  EXPECT_TRUE(checkout_busy(linked));
  EXPECT_FALSE(checkout_busy(repo.path()));

  bm::testing::TempDir plain;
  // A folder that is no repository counts as busy too.
  EXPECT_TRUE(checkout_busy(plain.path()));
}

TEST(ConflictHelpers, ConflictsAreListedAndARerereResolutionIsCommitted) {
  Clash c;
  // Rerere has to be on before the first merge, since git stores the conflict's shape when that
  // merge stops.
  ensure_rerere_enabled(c.repo.path());
  EXPECT_EQ(c.repo.git({"config", "--local", "--get", "rerere.enabled"}), "true\n");
  EXPECT_EQ(c.repo.git({"config", "--local", "--get", "rerere.autoUpdate"}), "true\n");

  auto [clean, tree_out] = git_try(c.repo.path(), {"merge-tree", "--write-tree", "--name-only", "--no-messages",
                                                    "main", "side"});
  EXPECT_FALSE(clean);
  EXPECT_EQ(merge_tree_conflicts(tree_out), std::vector<std::string>{"f"});
  // The first line is the tree id and is dropped; blank lines are skipped and names trimmed.
  EXPECT_EQ(merge_tree_conflicts("0123abcd\nf\n\n  g  \n"), (std::vector<std::string>{"f", "g"}));

  auto [merged, out] = git_try(c.repo.path(), {"merge", "side"});
  ASSERT_FALSE(merged);
  EXPECT_EQ(unmerged_files(c.repo.path()), std::vector<std::string>{"f"});
  EXPECT_FALSE(settle_with_rerere(c.repo.path(), "settle", 1, out));  // nothing recorded yet
  c.repo.write("f", "both\n");
  c.repo.git({"add", "f"});
  c.repo.git({"commit", "-q", "--no-edit"});  // rerere records the resolution

  // HEAD^ is the merge's first parent, so main is back where it was before the merge. The recorded
  // resolution survives, because reset doesn't touch rerere's store.
  c.repo.git({"reset", "-q", "--hard", "HEAD^"});
  auto [again, again_out] = git_try(c.repo.path(), {"merge", "side"});
  ASSERT_FALSE(again);
  // Git still reports the merge as failed, but autoUpdate has staged the resolved file, so no
  // unmerged path is left.
  EXPECT_TRUE(unmerged_files(c.repo.path()).empty()) << again_out;
  // The count is only passed on to the log: it says 3 although one file was in conflict.
  EXPECT_TRUE(settle_with_rerere(c.repo.path(), "settled by rerere", 3, ""));
  EXPECT_EQ(c.repo.git({"log", "-1", "--format=%s"}), "settled by rerere\n");
  EXPECT_EQ(testing::read_file(c.repo / "f"), "both\n");
  EXPECT_NE(log_text().find("rerere settled 3 file(s)"), std::string::npos);
  EXPECT_FALSE(checkout_busy(c.repo.path()));
}

TEST(ConflictHelpers, TicketKeysAndCommitDescriptions) {
  static const struct {
    const char* text;
    std::vector<std::string> keys;
  } cases[] = {
      {"a1 AB-1 fix\nb2 AB-1 again CD-22\nc3 EF-3", {"AB-1", "CD-22", "EF-3"}},
      {"xAB-1 AB-2x A-3 AB- 9AB-4", {}},
      {"(QA-7): done", {"QA-7"}},
  };
  // Keys come once each, in the order first seen. A letter or digit touching either end spoils a
  // match, as in "xAB-1" and "AB-2x", and a single letter before the dash isn't enough.
  for (const auto& c : cases) EXPECT_EQ(ticket_keys_in(c.text), c.keys) << c.text;

  Repo repo;
  auto base = repo.head();
  repo.write("a", "1\n");
  repo.commit_all("AB-1 first");
  repo.write("b", "1\n");
  repo.commit_all("CD-2 second and AB-1");
  repo.write("c", "1\n");
  auto tip = repo.commit_all("EF-3 third");
  // Newest commits come first, and the text ends after two keys although both older subjects name
  // AB-1.
  EXPECT_EQ(describe_commits(repo.path(), base, tip, {}), "EF-3, CD-2");
  EXPECT_EQ(describe_commits(repo.path(), base, tip, {"a"}), "AB-1");
  EXPECT_EQ(describe_commits(repo.path(), tip, tip, {}), "EF-3");  // empty range: the to commit alone
  repo.write("d", "1\n");
  auto plain = repo.commit_all("no keys here");
  auto abbreviated = repo.git({"log", "-1", "--format=%h"});
  abbreviated.pop_back();
  // Without a key in the subject, the abbreviated commit id stands in.
  EXPECT_EQ(describe_commits(repo.path(), plain, plain, {}), abbreviated);
}

TEST(MainBranchName, OverrideLocalRemoteAndDefault) {
  {
    // No repository is here, so "trunk" can only come from the variable.
    bm::testing::TempDir none;
    bm::testing::ScopedEnv main("MAIN_BRANCH", "  trunk  ");
    EXPECT_EQ(main_branch_name(none.path()), "trunk");
  }
  // A blank value counts as unset, so from here on the branches decide.
  bm::testing::ScopedEnv blank("MAIN_BRANCH", "   ");
  Repo repo;
  repo.git({"branch", "master"});
  // Both names exist locally, and main wins over master.
  EXPECT_EQ(main_branch_name(repo.path()), "main");

  Repo upstream("upstream");
  upstream.git({"branch", "-m", "main", "master"});
  upstream.git({"branch", "develop"});
  auto clone = repo.path().parent_path() / "clone";
  git_ok(repo.path().parent_path(), {"clone", "-q", "--no-checkout", upstream.path().string(), clone.string()});
  git_ok(clone, {"checkout", "-q", "-b", "work"});
  git_ok(clone, {"branch", "-D", "master"});
  EXPECT_EQ(main_branch_name(clone), "master");  // only origin/master

  // Each step takes away the source of the last answer: first origin/master, then origin/HEAD.
  // With neither left, the name falls back to main.
  git_ok(clone, {"update-ref", "-d", "refs/remotes/origin/master"});
  git_ok(clone, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
  EXPECT_EQ(main_branch_name(clone), "develop");
  git_ok(clone, {"symbolic-ref", "-d", "refs/remotes/origin/HEAD"});
  EXPECT_EQ(main_branch_name(clone), "main");
}

}  // namespace
}  // namespace bm::git
