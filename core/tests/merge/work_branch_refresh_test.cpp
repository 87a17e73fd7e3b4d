/*
 * Runs refresh_work_branch on real repositories with an origin, checking how the work branch takes
 * in the main branch. A refresh may fetch, picks local or origin main as its source, then
 * fast-forwards, merges, or replays resolutions that git's rerere has recorded. A conflict or a
 * busy checkout comes back as an outcome, while a failed fetch or a held merge lock comes back as
 * an error. The tests compare branch tips, parents and log lines before and after, since a refresh
 * that stops must leave the work branch where it was.
 */
#include "merge/work_branch_refresh.h"

#include <gtest/gtest.h>

#include "git/fetch_retry.h"
#include "git/log_since.h"
#include "git/origin_fixture.h"
#include "mission/merging/merge_lock.h"
#include "support/env.h"

namespace bm::merge {
namespace {
namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::git_try;
using git::testing::trimmed;
using git::testing::LogSince;
using git::testing::read_file;
using git::testing::write_file;
using Outcome = RefreshOutcome;

constexpr const char* kWork = "brindlemor-tester";

// Member order matters: `repo` is read from `w`, so `w` has to be declared before it.
struct Refresh : ::testing::Test {
  bm::testing::ScopedEnv work_env{"BRINDLEMOR_WORK_BRANCH", kWork};
  bm::testing::ScopedEnv ttl{"BRINDLEMOR_FETCH_TTL_SECS", nullptr};
  git::testing::WithOrigin w;
  bm::testing::TempDir hub{"bm-hub"};
  bm::testing::TempDir checkouts{"bm-co"};
  const std::string work = kWork;
  const fs::path repo = w.repo.path();

  // The work branch starts level with main and is not checked out, so a test that wants a checkout
  // asks for one.
  void SetUp() override { w.repo.git({"branch", work, "main"}); }
  std::expected<Outcome, std::string> refresh(RefreshMode mode = RefreshMode::BeforeNewWork, bool fetched = false) {
    return refresh_work_branch(hub.path(), repo, work, fetched, mode);
  }
  std::string rev(const std::string& ref) const { return w.rev(ref); }
  std::string work_tip() const { return rev("refs/heads/" + work); }
  // A commit on a branch through a throw-away checkout, so no checkout of it stays.
  std::string commit_on(const std::string& branch, const std::string& file, const std::string& text) const {
    auto dir = checkouts / ("c-" + branch + "-" + file);
    // Git refuses a second checkout of one branch, so this cannot be called for the work branch
    // while check_out_work() holds it.
    w.repo.git({"worktree", "add", "-q", dir.string(), branch});
    write_file(dir / file, text);
    git_ok(dir, {"add", "-A"});
    git_ok(dir, {"commit", "-q", "-m", branch + ": " + file});
    auto id = trimmed(git_ok(dir, {"rev-parse", "HEAD"}));
    w.repo.git({"worktree", "remove", "--force", dir.string()});
    return id;
  }
  // Leaves the checkout in place under a fixed folder name, so a test can call it once.
  fs::path check_out_work() const {
    auto dir = checkouts / "work";
    w.repo.git({"worktree", "add", "-q", dir.string(), work});
    return dir;
  }
  std::string reflog() const { return trimmed(w.repo.git({"reflog", "-1", "--format=%gs", work})); }
  // Looks for the name in git's own list of worktrees, so a scratch checkout counts as left for as
  // long as git has it registered.
  bool scratch_left() const {
    return w.repo.git({"worktree", "list"}).find("bm-work-refresh-") != std::string::npos;
  }
  // A resolution of f.txt that rerere remembers: the conflict made and resolved once in a
  // throw-away checkout of the work branch, which is then put back.
  void record_resolution(const std::string& resolved) const {
    w.repo.git({"config", "rerere.enabled", "true"});
    auto dir = checkouts / "once";
    auto before = work_tip();
    w.repo.git({"worktree", "add", "-q", dir.string(), work});
    // This merge is meant to stop on the conflict, so its failure is accepted here.
    git_try(dir, {"merge", "-q", "main"});
    write_file(dir / "f.txt", resolved);
    git_ok(dir, {"add", "f.txt"});
    // Committing the resolved merge is what makes rerere store the resolution.
    git_ok(dir, {"commit", "-q", "--no-edit"});
    // Takes the branch back to its tip before the merge. The stored resolution is not part of any
    // commit and survives the reset.
    git_ok(dir, {"reset", "-q", "--hard", before});
    w.repo.git({"worktree", "remove", "--force", dir.string()});
  }
  // main and the work branch changed f.txt each their own way.
  void plant_conflict() {
    commit_on(work, "f.txt", "work side\n");
    w.repo.write("f.txt", "main side\n");
    w.repo.commit_all("main changes f");
  }
};

// A fast-forward creates no merge commit, so the merge message can only be seen in the reflog, and
// the tip equals main's commit exactly.
TEST_F(Refresh, BehindAndNotCheckedOutIsFastForwardedWithTheMergeMessage) {
  w.repo.write("m.txt", "m\n");
  auto main_tip = w.repo.commit_all("main moves");
  w.repo.git({"push", "-q", "origin", "main"});
  LogSince log;
  auto out = refresh();
  ASSERT_TRUE(out.has_value()) << out.error();
  auto* refreshed = std::get_if<Outcome::Refreshed>(&out->value);
  ASSERT_NE(refreshed, nullptr);
  EXPECT_EQ(refreshed->main_branch, "main");
  EXPECT_EQ(refreshed->source_commit, main_tip);
  EXPECT_EQ(work_tip(), main_tip);
  EXPECT_EQ(reflog(), "Merge main into " + work + " before new work");
  EXPECT_TRUE(log.has("refreshed '" + work + "' in " + repo.string() + " from refs/heads/main before new work"));
  // The refresh sets this in the repository, so that git also stages the files rerere resolves.
  EXPECT_EQ(trimmed(w.repo.git({"config", "--local", "rerere.autoUpdate"})), "true");
}

// The second pass builds on the merge made by the first, so each pass uses its own file names.
TEST_F(Refresh, DivergedIsMergedOutsideOrInsideItsCheckout) {
  for (bool checked_out : {false, true}) {
    SCOPED_TRACE(checked_out ? "in its checkout" : "without a checkout");
    // Has to run before the work branch is checked out below, because commit_on needs the branch
    // free.
    auto mine = commit_on(work, checked_out ? "w2.txt" : "w1.txt", "w\n");
    fs::path dir;
    if (checked_out) dir = check_out_work();
    w.repo.write(checked_out ? "m2.txt" : "m1.txt", "m\n");
    auto main_tip = w.repo.commit_all("main moves");
    auto out = refresh(RefreshMode::ContinuousSync);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_TRUE(std::holds_alternative<Outcome::Refreshed>(out->value));
    // The work branch must be the first parent and main the second, so that its first-parent
    // history stays its own.
    EXPECT_EQ(rev(work + "^1"), mine);
    EXPECT_EQ(rev(work + "^2"), main_tip);
    EXPECT_EQ(trimmed(w.repo.git({"log", "-1", "--format=%s", work})), "Merge main into " + work + " by continuous sync");
    EXPECT_EQ(rev("refs/heads/main"), main_tip);
    if (checked_out) {
      // Moving the branch alone would leave the checkout showing the old files as changes; the new
      // file and the clean status show that its files moved along.
      EXPECT_EQ(read_file(dir / "m2.txt"), "m\n");
      EXPECT_EQ(git_ok(dir, {"status", "--porcelain"}), "");
    }
  }
}

// Both passes meet the same conflict, because the first one moves nothing. Local main, origin's
// main and the repository's own files are compared as well as the work branch.
TEST_F(Refresh, PlantedConflictComesBackAsAnOutcomeAndMovesNothing) {
  plant_conflict();
  w.repo.git({"push", "-q", "origin", "main"});
  const auto main_before = rev("refs/heads/main");
  const auto origin_before = rev("refs/remotes/origin/main");
  for (bool checked_out : {false, true}) {
    SCOPED_TRACE(checked_out ? "in its checkout" : "without a checkout");
    fs::path dir;
    if (checked_out) dir = check_out_work();
    const auto before = work_tip();
    auto out = refresh();
    ASSERT_TRUE(out.has_value()) << out.error();
    auto* conflict = std::get_if<Outcome::Conflict>(&out->value);
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->main_branch, "main");
    EXPECT_EQ(conflict->source_commit, main_before);
    EXPECT_EQ(conflict->files, std::vector<std::string>{"f.txt"});
    EXPECT_EQ(work_tip(), before);
    EXPECT_EQ(rev("refs/heads/main"), main_before);
    EXPECT_EQ(rev("refs/remotes/origin/main"), origin_before);
    EXPECT_EQ(trimmed(git_ok(w.bare, {"rev-parse", "main"})), main_before);
    EXPECT_EQ(git_ok(repo, {"status", "--porcelain"}), "");
    if (checked_out) {
      EXPECT_EQ(git_ok(dir, {"status", "--porcelain"}), "");
      EXPECT_EQ(read_file(dir / "f.txt"), "work side\n");
      // A leftover MERGE_HEAD would mean that the merge was stopped but not undone in the
      // checkout.
      auto [merging, ignored] = git_try(dir, {"rev-parse", "-q", "--verify", "MERGE_HEAD"});
      EXPECT_FALSE(merging);
    }
  }
}

// The same conflict that is only reported without a record is merged here, because the resolution
// was recorded beforehand. It works in the branch's own checkout or, when there is none, in a
// scratch one that is removed afterwards.
TEST_F(Refresh, RecordedResolutionsSettleTheMergeWithOrWithoutACheckout) {
  plant_conflict();
  record_resolution("both sides\n");
  const auto main_tip = rev("refs/heads/main");
  for (bool checked_out : {false, true}) {
    SCOPED_TRACE(checked_out ? "in its checkout" : "in a scratch checkout");
    fs::path dir;
    if (checked_out) dir = check_out_work();
    const auto before = work_tip();
    LogSince log;
    auto out = refresh();
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_TRUE(std::holds_alternative<Outcome::Refreshed>(out->value)) << log.text();
    // The replay still makes a real merge commit with both parents, not a plain commit of the
    // resolved text.
    EXPECT_EQ(rev(work + "^1"), before);
    EXPECT_EQ(rev(work + "^2"), main_tip);
    EXPECT_EQ(trimmed(w.repo.git({"show", work + ":f.txt"})), "both sides");
    EXPECT_TRUE(log.has("rerere settled 1 file(s)"));
    EXPECT_TRUE(log.has("refreshed '" + work + "' in " + repo.string() + " from refs/heads/main via rerere"));
    EXPECT_FALSE(scratch_left());
    if (checked_out) {
      EXPECT_EQ(read_file(dir / "f.txt"), "both sides\n");
    } else {
      // Put the branch back for the run in its checkout.
      w.repo.git({"update-ref", "refs/heads/" + work, before});
    }
  }
}

TEST_F(Refresh, ResolutionsThatDoNotCoverTheConflictLeaveNoScratchBehind) {
  // A record for another conflict: the replay runs and stops, then is given up.
  plant_conflict();
  // Recorded before g.txt differs on the two sides, so the record covers f.txt alone.
  record_resolution("both sides\n");
  commit_on(work, "g.txt", "work g\n");
  w.repo.write("g.txt", "main g\n");
  w.repo.commit_all("main changes g");
  const auto before = work_tip();
  auto out = refresh();
  ASSERT_TRUE(out.has_value()) << out.error();
  auto* conflict = std::get_if<Outcome::Conflict>(&out->value);
  ASSERT_NE(conflict, nullptr);
  // The outcome names only the file that still needs someone; f.txt is settled by its record and
  // left out.
  EXPECT_EQ(conflict->files, std::vector<std::string>{"g.txt"});
  EXPECT_EQ(work_tip(), before);
  EXPECT_FALSE(scratch_left());
}

// Two ways to end as Unchanged: the branch already holds main, or there is no main to take from.
TEST_F(Refresh, NothingToDo) {
  LogSince log;
  auto out = refresh();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<Outcome::Unchanged>(out->value));
  EXPECT_TRUE(log.has("'" + work + "' in " + repo.string() + " already includes refs/heads/main"));

  // No main branch anywhere.
  w.repo.git({"checkout", "-q", "-b", "trunk"});
  w.repo.git({"branch", "-D", "main"});
  w.repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  // With the remote still there, a fetch could bring origin's main back.
  w.repo.git({"remote", "remove", "origin"});
  auto none = refresh();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(std::holds_alternative<Outcome::Unchanged>(none->value));
  EXPECT_TRUE(log.has("no main branch in " + repo.string() + "; '" + work + "' keeps its base"));
}

// Origin's commit is used while local main is behind it. Once local main holds that commit and one
// more, the local tip becomes the source.
TEST_F(Refresh, SourceIsOriginsMainUnlessTheLocalOneContainsIt) {
  auto theirs = w.push_from_other("main", "o.txt", "o\n");
  auto out = refresh();
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(std::get<Outcome::Refreshed>(out->value).source_commit, theirs);  // local main is behind
  // Local main has to take in origin's commit first; a new commit without it would leave the two
  // diverged instead of one containing the other.
  w.repo.git({"merge", "-q", "--ff-only", "origin/main"});
  w.repo.write("l.txt", "l\n");
  auto mine = w.repo.commit_all("local main ahead");
  LogSince log;
  out = refresh();
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(std::get<Outcome::Refreshed>(out->value).source_commit, mine);
  EXPECT_TRUE(log.has("from refs/heads/main before new work"));
}

// The `true` says that a fetch has just happened, so the remote-tracking branch stays old and the
// new commit on origin goes unseen. The next call fetches and moves the work branch to it.
TEST_F(Refresh, FetchesUnlessJustFetchedAndStopsOnAFetchError) {
  auto theirs = w.push_from_other("main", "o.txt", "o\n");
  LogSince log;
  auto skipped = refresh(RefreshMode::BeforeNewWork, true);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_TRUE(log.has("'" + work + "' in " + repo.string() +
                      " was fetched less than 15s ago: no fetch before this new work"));
  EXPECT_NE(rev("refs/remotes/origin/main"), theirs);
  auto fetched = refresh();
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(rev("refs/remotes/origin/main"), theirs);
  EXPECT_EQ(work_tip(), theirs);

  // The remote now points to a folder that does not exist, so the next fetch fails. The refresh
  // then returns an error and does not go on with the main it already knows.
  w.repo.git({"remote", "set-url", "origin", (w.remote_dir / "gone.git").string()});
  w.push_from_other("main", "p.txt", "p\n");
  const auto before = work_tip();
  auto failed = refresh();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Could not refresh '" + work + "' from origin: ")) << failed.error();
  EXPECT_EQ(work_tip(), before);
}

// One untracked file is enough to make the checkout busy. The outcome names that folder and the
// branch stays where it was.
TEST_F(Refresh, BusyCheckoutIsLeftAloneAndTheLockReleased) {
  auto dir = check_out_work();
  write_file(dir / "notes.txt", "untracked\n");
  w.repo.write("m.txt", "m\n");
  w.repo.commit_all("main moves");
  const auto before = work_tip();
  auto out = refresh();
  ASSERT_TRUE(out.has_value()) << out.error();
  auto* busy = std::get_if<Outcome::CheckoutBusy>(&out->value);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->folder, dir.string());
  EXPECT_EQ(work_tip(), before);
  // Taking the lock succeeds only if the refresh gave it up on this early return as well.
  EXPECT_TRUE(std::holds_alternative<mission::MergeLockHeld>(mission::take_merge_lock(repo, "test")));
}

TEST_F(Refresh, HeldMergeLockGivesTheBusySentence) {
  // Keeps the wait for the lock short, since both refreshes below have to run out of patience.
  bm::testing::ScopedEnv patience("BRINDLEMOR_MERGE_PATIENCE_MS", "150");
  w.repo.write("m.txt", "m\n");
  w.repo.commit_all("main moves");
  const auto before = work_tip();
  // Kept in a variable until the test ends, so the English and the Korean call both meet a held
  // lock.
  auto held = mission::take_merge_lock(repo, "someone else");
  ASSERT_TRUE(std::holds_alternative<mission::MergeLockHeld>(held));
  // The lock is a file lock: another open of the file, as another process would, waits.
  auto out = refresh();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Another merge is running. It will be retried shortly.");
  {
    bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    auto ko = refresh();
    ASSERT_FALSE(ko.has_value());
    EXPECT_EQ(ko.error(), "다른 병합이 진행 중입니다. 잠시 후 다시 시도합니다.");
  }
  EXPECT_EQ(work_tip(), before);
}

// A missing work branch is no error. It is created, and as main has nothing newer it ends at
// main's tip.
TEST_F(Refresh, MissingWorkBranchIsMadeFirst) {
  w.repo.git({"branch", "-D", work});
  auto out = refresh();
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(work_tip(), rev("refs/heads/main"));
}

// Someone else's commit is on origin's work branch and a new one is on local main. The first
// parent is their commit, not the old local tip, which shows that the branch caught up with origin
// before main was merged in.
TEST_F(Refresh, WorkBranchOnOriginIsFollowedFirst) {
  auto theirs = w.push_from_other(work, "t.txt", "t\n");
  w.repo.write("m.txt", "m\n");
  auto main_tip = w.repo.commit_all("main moves");
  auto out = refresh();
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(rev(work + "^1"), theirs);
  EXPECT_EQ(rev(work + "^2"), main_tip);
}

}  // namespace
}  // namespace bm::merge
