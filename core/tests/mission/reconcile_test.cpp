/*
 * Brings a local work branch in step with its copy on origin, with real repositories, an origin
 * and a second clone that plays another computer. The cases go from an equal or missing remote,
 * through behind and ahead, to diverged history. Diverged work is transplanted when part of it
 * already reached main, by squash or by cherry-picks, and merged otherwise. Each case builds its
 * history, reconciles, and then looks at the branch tip; many also read the reflog or the log
 * lines.
 */
#include "mission/merging/reconcile.h"

#include <gtest/gtest.h>
#include <optional>

#include "git/log_since.h"
#include "git/origin_fixture.h"
#include "support/env.h"
#include "test_names.h"

namespace bm::mission {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using git::testing::trimmed;

constexpr const char* kWork = "brindlemor-tester";

// Commits files on a branch of a checkout (made from start when missing), then goes back
// to where the checkout was.
std::string commit_files(const fs::path& dir, const std::string& branch, const std::string& start,
                         const std::vector<std::pair<std::string, std::string>>& files, const std::string& message) {
  auto back = trimmed(git_ok(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
  // A missing branch makes this command fail, which is an expected answer here, hence git_try
  // instead of git_ok.
  auto [exists, ignored] = git_try(dir, {"rev-parse", "-q", "--verify", "refs/heads/" + branch});
  // An existing branch is continued from its own tip, so `start` matters only for the call that
  // creates it.
  git_ok(dir, exists ? std::vector<std::string>{"checkout", "-q", branch}
                     : std::vector<std::string>{"checkout", "-q", "-b", branch, start});
  for (const auto& [name, text] : files) write_file(dir / name, text);
  git_ok(dir, {"add", "-A"});
  git_ok(dir, {"commit", "-q", "-m", message});
  auto id = trimmed(git_ok(dir, {"rev-parse", "HEAD"}));
  // Leaving the branch frees it: git refuses to check out one branch in two worktrees, and several
  // tests later add a worktree for the work branch.
  if (back != branch) git_ok(dir, {"checkout", "-q", back});
  return id;
}

struct Reconcile : ::testing::Test {
  git::testing::WithOrigin w;
  bm::testing::TempDir hub{"bm-hub"};
  const std::string work = kWork;
  const fs::path repo = w.repo.path();
  std::string base;

  // Local and origin copies both start at `base`, one commit above main, so each test adds just
  // the difference it is about.
  void SetUp() override {
    base = commit_files(repo, work, "main", {{"w0.txt", "w0\n"}}, "work base");
    w.repo.git({"push", "-q", "origin", work});
    w.repo.git({"fetch", "-q", "origin"});
  }
  BranchMove reconcile() {
    // Both -f and the leading + let tracking refs move backwards or sideways, which the
    // force-pushed work branches of the squash and cherry-pick tests need.
    w.repo.git({"fetch", "-q", "-f", "origin", "+refs/heads/*:refs/remotes/origin/*"});
    // The result has three forms: an error text, a value without a path, or a value naming the
    // checkout that kept the branch from moving.
    return reconcile_with_origin(hub.path(), repo, work, "main", "refs/remotes/origin/main",
                                 "refs/remotes/origin/" + work);
  }
  std::string local() const { return w.rev("refs/heads/" + work); }
  std::string remote() const { return w.rev("refs/remotes/origin/" + work); }
  // The other computer's clone on the given branch as origin has it.
  fs::path other_on(const std::string& branch) const {
    auto dir = w.other();
    git_ok(dir, {"fetch", "-q", "origin"});
    // -B resets the clone's branch to origin's copy, so commits made there next can be pushed
    // without force.
    git_ok(dir, {"checkout", "-q", "-B", branch, "origin/" + branch});
    return dir;
  }
  // The text given with a branch move ends up here, which lets a test tell which path moved the
  // branch.
  std::string last_reflog() const { return trimmed(w.repo.git({"reflog", "-1", "--format=%gs", work})); }
};

TEST_F(Reconcile, EqualOrMissingRemoteChangesNothing) {
  LogSince log;
  ASSERT_TRUE(reconcile().has_value());
  EXPECT_EQ(local(), base);
  w.repo.git({"push", "-q", "origin", "--delete", work});
  w.repo.git({"update-ref", "-d", "refs/remotes/origin/" + work});
  commit_files(repo, work, "main", {{"x.txt", "x\n"}}, "local");
  auto before = local();
  // Called without the helper's fetch, with the tracking ref removed, to show the case where
  // origin has no copy of the branch.
  auto result = reconcile_with_origin(hub.path(), repo, work, "main", "refs/remotes/origin/main",
                                      "refs/remotes/origin/" + work);
  ASSERT_TRUE(result.has_value());
  // The outer value says that reconciling succeeded; the empty inner one says that no busy
  // checkout stood in the way.
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(local(), before);
  // Only the in-process reader's own counting line may appear: reconcile says nothing.
  std::string said = log.text();
  // Each pass finds the marker, widens the range to the whole line around it, erases that line and
  // searches again from the start.
  for (auto at = said.find(" git-read: "); at != std::string::npos; at = said.find(" git-read: ")) {
    auto start = said.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    said.erase(start, said.find('\n', at) + 1 - start);
  }
  EXPECT_EQ(said, "");
}

TEST_F(Reconcile, BehindIsFastForwardedOutsideOrInsideItsCheckout) {
  auto first = w.push_from_other(work, "o1.txt", "o1\n");
  LogSince log;
  auto result = reconcile();
  ASSERT_TRUE(result.has_value()) << result.error();
  // No worktree has the branch checked out yet, so moving the ref is the whole job.
  EXPECT_EQ(local(), first);
  EXPECT_EQ(last_reflog(), "Fast-forward " + work + " to origin/" + work + " before new work");
  EXPECT_TRUE(log.has("fast-forwarded '" + work + "' in " + repo.string() + " to origin/" + work + " (" +
                      first.substr(0, 7) + ")"));

  bm::testing::TempDir dir("bm-co");
  auto checkout = dir / "co";
  // From here on the branch is checked out, so a move has to update the files too; otherwise the
  // checkout would show the new commit as undone changes.
  w.repo.git({"worktree", "add", "-q", checkout.string(), work});
  auto second = w.push_from_other(work, "o2.txt", "o2\n");
  result = reconcile();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(local(), second);
  EXPECT_EQ(git::testing::read_file(checkout / "o2.txt"), "o2\n");

  // Busy: an untracked file; the folder comes back and nothing moves.
  write_file(checkout / "scratch.txt", "mine\n");
  w.push_from_other(work, "o3.txt", "o3\n");
  result = reconcile();
  ASSERT_TRUE(result.has_value());
  // A busy checkout is reported as a success that carries its path, not as an error, so a caller
  // must look at the value as well.
  EXPECT_EQ(*result, std::optional<std::string>(checkout.string()));
  EXPECT_EQ(local(), second);
  EXPECT_FALSE(fs::exists(checkout / "o3.txt"));
}

// A move names the commit it expects the branch to be at. Here the branch has left `base`, so a
// move from `base` must fail; otherwise a commit made between reading the tip and moving it would
// be dropped.
TEST_F(Reconcile, MoveOutsideACheckoutNeedsTheOldValue) {
  auto moved_meanwhile = commit_files(repo, work, "main", {{"n.txt", "n\n"}}, "moved meanwhile");
  auto target = trimmed(w.repo.git({"rev-parse", "main"}));
  auto result = move_work_branch(repo, work, base, target, "test move", false);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Could not update '" + work + "' to " + target + ": ")) << result.error();
  EXPECT_EQ(local(), moved_meanwhile);
  // `target` is main, which lies behind the branch. The move still succeeds, since the right old
  // value is what counts here and not a fast-forward.
  ASSERT_TRUE(move_work_branch(repo, work, moved_meanwhile, target, "test move", false).has_value());
  EXPECT_EQ(local(), target);
  EXPECT_EQ(last_reflog(), "test move");
}

TEST_F(Reconcile, AheadKeepsLocalCommits) {
  // The local branch gains one commit above the shared base while origin stays put, so there is
  // nothing to bring in.
  auto mine = commit_files(repo, work, "main", {{"mine.txt", "m\n"}}, "local work");
  LogSince log;
  ASSERT_TRUE(reconcile().has_value());
  EXPECT_EQ(local(), mine);
  EXPECT_TRUE(log.has("'" + work + "' in " + repo.string() + " is ahead of origin/" + work + "; keeping local commits"));
}

// Local work A, B (shipped) and C (not shipped); origin squashed A+B into main as S and
// reset its copy of the work branch onto S.
struct Squashed : Reconcile {
  std::string a, b, c, squash;
  void SetUp() override {
    Reconcile::SetUp();
    a = commit_files(repo, work, "main", {{"a.txt", "a\n"}}, "A");
    b = commit_files(repo, work, "main", {{"b.txt", "b\n"}}, "B");
    c = commit_files(repo, work, "main", {{"c.txt", "c\n"}}, "C");
    auto dir = other_on("main");
    // w0.txt is part of the squash because main never had the work base commit. S therefore holds
    // the content of the base, A and B, but not c.txt.
    squash = commit_files(dir, "main", "main", {{"w0.txt", "w0\n"}, {"a.txt", "a\n"}, {"b.txt", "b\n"}}, "squash A B");
    git_ok(dir, {"push", "-q", "origin", "main"});
    // Main does not descend from the old work branch, so this push replaces history and needs -f.
    git_ok(dir, {"push", "-q", "-f", "origin", "main:" + work});
  }
  // Writes a ledger with one record, whose tipSha is the ship point: local commits up to it count
  // as shipped, those after it as unmerged.
  void ledger(const std::string& tip) const {
    write_file(hub / "shipped-prs.json",
               "[{\"branch\":\"ship/" + work + "/" + tip.substr(0, 7) + "\",\"tipSha\":\"" + tip +
                   "\",\"prUrl\":\"https://example.invalid/pr/1\",\"baseBranch\":\"main\",\"created\":1}]");
  }
  std::string files_at(const std::string& rev) const {
    return w.repo.git({"ls-tree", "--name-only", rev});
  }
};

TEST_F(Squashed, LedgerShipPointTransplantsOnlyTheUnmergedCommits) {
  ledger(b);
  bm::testing::TempDir dir("bm-co");
  auto checkout = dir / "co";
  w.repo.git({"worktree", "add", "-q", checkout.string(), work});
  LogSince log;
  auto result = reconcile();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, std::nullopt);
  // C sits directly on the squash. With the cut at B, the local commits for the base, A and B are
  // left behind and a single commit is replayed.
  EXPECT_EQ(trimmed(w.repo.git({"rev-parse", local() + "^"})), squash);
  EXPECT_EQ(trimmed(w.repo.git({"log", "-1", "--format=%s", local()})), "C");
  EXPECT_EQ(git::testing::read_file(checkout / "c.txt"), "c\n");  // reset in its checkout too
  EXPECT_EQ(trimmed(git_ok(checkout, {"rev-parse", "HEAD"})), local());
  EXPECT_TRUE(log.has("transplanted 1 unmerged local commit(s) of '" + work + "' onto rebased origin/" + work +
                      " in " + repo.string() + " (cut " + b.substr(0, 7) + ", now " + local().substr(0, 7) + ")"));
  // The replay uses a temporary worktree with this prefix; it must be gone afterwards, or git
  // would keep listing it.
  EXPECT_EQ(w.repo.git({"worktree", "list"}).find("bm-work-refresh-"), std::string::npos);
}

TEST_F(Squashed, ShipPointAtTheTipMovesToTheRemoteCopy) {
  // With the ship point at the tip no commit follows the cut, so the branch simply moves to
  // origin's copy and the log counts 0 transplanted commits.
  ledger(c);
  LogSince log;
  ASSERT_TRUE(reconcile().has_value());
  EXPECT_EQ(local(), squash);
  EXPECT_EQ(last_reflog(), "Reconcile " + work + " onto rebased origin/" + work + " after squash merge into main");
  EXPECT_TRUE(log.has("transplanted 0 unmerged local commit(s)"));
}

TEST_F(Squashed, ShipRefsServeWithoutALedger) {
  // A branch named ship/<work>/<first 7 characters> marks the ship point when there is no ledger
  // file.
  w.repo.git({"update-ref", "refs/heads/ship/" + work + "/" + a.substr(0, 7), a});
  ASSERT_TRUE(reconcile().has_value());
  // Cut at A: B and C are moved; B adds nothing new but keeps its commit.
  EXPECT_EQ(trimmed(w.repo.git({"log", "-1", "--format=%s", local()})), "C");
  // A count of 1 means that C alone ends up above the squash; the squash already contains B's
  // change.
  EXPECT_EQ(trimmed(w.repo.git({"rev-list", "--count", squash + ".." + local()})), "1");
}

TEST_F(Squashed, TransplantThatConflictsIsAnErrorAndMovesNothing) {
  ledger(b);
  // origin's main changed c.txt differently meanwhile.
  auto dir = other_on(work);
  // This lands on origin's work branch, the side C is replayed onto. Both commits add c.txt with
  // different text, so the replay cannot succeed.
  commit_files(dir, work, work, {{"c.txt", "theirs\n"}}, "their c");
  git_ok(dir, {"push", "-q", "origin", work});
  auto before = local();
  auto result = reconcile();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Could not transplant unmerged commits on '" + work + "' onto rebased origin/" + work +
                                ": conflicting files: c.txt");
  // The branch moves after the replay has succeeded, so a conflict leaves its tip as it was, and
  // the temporary worktree is removed on this path too.
  EXPECT_EQ(local(), before);
  EXPECT_EQ(w.repo.git({"worktree", "list"}).find("bm-work-refresh-"), std::string::npos);
}

TEST_F(Reconcile, CherryFindsTheCutWhenPatchesReachedMain) {
  auto a = commit_files(repo, work, "main", {{"a.txt", "a\n"}}, "A");
  commit_files(repo, work, "main", {{"c.txt", "c\n"}}, "C");
  // origin's main moved on and took the same patches one by one; its work branch
  // follows main.
  w.push_from_other("main", "m.txt", "m\n");
  w.repo.git({"fetch", "-q", "origin"});
  w.repo.git({"checkout", "-q", "-b", "rebased", "origin/main"});
  w.repo.git({"cherry-pick", base});
  w.repo.git({"cherry-pick", a});
  w.repo.git({"push", "-q", "origin", "rebased:main"});
  w.repo.git({"push", "-q", "-f", "origin", "rebased:" + work});
  w.repo.git({"checkout", "-q", "main"});
  w.repo.git({"branch", "-q", "-D", "rebased"});
  LogSince log;
  ASSERT_TRUE(reconcile().has_value());
  EXPECT_EQ(trimmed(w.repo.git({"log", "-1", "--format=%s", local()})), "C");
  // There is no ledger or ship branch here. The base and A are recognised by their patches, the
  // cut falls at A, and C is the one commit left above origin.
  EXPECT_EQ(trimmed(w.repo.git({"rev-list", "--count", "origin/" + work + ".." + local()})), "1");
  EXPECT_TRUE(log.has("(cut " + a.substr(0, 7))) << log.text();
}

TEST_F(Reconcile, DivergedWithoutSquashIsMerged) {
  auto mine = commit_files(repo, work, "main", {{"mine.txt", "m\n"}}, "local");
  auto theirs = w.push_from_other(work, "theirs.txt", "t\n");
  LogSince log;
  auto result = reconcile();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The order of parents matters: local work is the first parent and origin's copy the second, so
  // following first parents stays on the local line.
  EXPECT_EQ(trimmed(w.repo.git({"rev-parse", local() + "^1"})), mine);
  EXPECT_EQ(trimmed(w.repo.git({"rev-parse", local() + "^2"})), theirs);
  EXPECT_EQ(trimmed(w.repo.git({"log", "-1", "--format=%s", local()})),
            "Merge origin/" + work + " into " + work + " before new work");
  EXPECT_TRUE(log.has("merged diverged origin/" + work + " into '" + work + "' in " + repo.string() +
                      " before new work"));
}

TEST_F(Reconcile, DivergedConflictsAreErrorsInOrOutsideTheCheckout) {
  commit_files(repo, work, "main", {{"same.txt", "mine\n"}}, "local");
  w.push_from_other(work, "same.txt", "theirs\n");
  auto before = local();
  const std::string expected = "Could not merge origin/" + std::string(kWork) + " into '" + kWork +
                               "': conflicting files: same.txt";
  // The repository itself is on main, so this first attempt runs with the work branch checked out
  // nowhere.
  auto outside = reconcile();
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), expected);
  EXPECT_EQ(local(), before);

  bm::testing::TempDir dir("bm-co");
  auto checkout = dir / "co";
  w.repo.git({"worktree", "add", "-q", checkout.string(), work});
  auto inside = reconcile();
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error(), expected);
  EXPECT_EQ(local(), before);
  // A failed merge inside the checkout must be undone completely: no conflict markers, no
  // half-finished merge and the local text still in place.
  EXPECT_EQ(git_ok(checkout, {"status", "--porcelain"}), "");
  EXPECT_EQ(git::testing::read_file(checkout / "same.txt"), "mine\n");
}

}  // namespace
}  // namespace bm::mission
