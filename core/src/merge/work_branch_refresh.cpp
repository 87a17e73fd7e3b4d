/*
 * Merges the main branch into a work branch, with or without a checkout of it. A Refresh object
 * serves one call: run() fetches and takes the merge lock, then under_lock() lines the work branch
 * up with origin, picks the commit to merge and fills m_source_ref, m_source and m_message, which
 * the later steps read. A branch checked out somewhere is merged there by in_checkout(); otherwise
 * outside_checkout() builds the merge from git objects and moves the ref, turning to
 * replay_with_rerere() on a conflict. A busy checkout or a conflict comes back as an outcome,
 * other trouble as error text.
 */
#include "merge/work_branch_refresh.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

#include "git/clash_probes.h"
#include "git/conflict_helpers.h"
#include "git/fetch_for_refresh.h"
#include "git/fetch_retry.h"
#include "git/output.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/submodule_safe.h"
#include "mission/merging/merge_lock.h"
#include "mission/merging/reconcile.h"
#include "mission/worktrees/scratch_worktree.h"
#include "mission/worktrees/work_branch_make.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::merge {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTag = "work-branch";
using Result = std::expected<RefreshOutcome, std::string>;

// For yes or no questions to git, where a non-zero exit is the "no". A command that could not run
// at all reads as "no" too, so callers must be able to live with that answer.
bool succeeds(const fs::path& dir, const git::Args& args) { return git::run_git(args, dir).ok; }
std::string git_line(const fs::path& dir, const git::Args& args) { return mission::git_ok_line(dir, args); }
// The ^{commit} suffix makes git resolve the ref down to a commit, so a missing ref and one that
// names something else both give false.
bool has_commit(const fs::path& repo, const std::string& ref) {
  return succeeds(repo, {"rev-parse", "-q", "--verify", ref + "^{commit}"});
}

RefreshOutcome outcome(auto value) { return RefreshOutcome{std::move(value)}; }

class Refresh {
 public:
  Refresh(const fs::path& hub, const fs::path& repo, const std::string& work, RefreshMode mode)
      : m_hub(hub),
        m_repo(repo),
        m_where(git::plain_path_string(repo)),
        m_work(work),
        m_mode(mode),
        m_main(git::main_branch_name(repo)),
        m_main_ref("refs/heads/" + m_main),
        m_origin_main_ref("refs/remotes/origin/" + m_main),
        m_origin_work_ref("refs/remotes/origin/" + work),
        m_work_ref("refs/heads/" + work) {}

  // The fetch comes before the lock, so a slow network does not keep other merges of the
  // repository waiting. A repository without an origin skips it and works with its local branches;
  // a failed fetch ends the refresh before the work branch is touched.
  Result run(bool recently_fetched) {
    if (recently_fetched) {
      system::log_line(kTag, fmt::format("'{}' in {} was fetched less than {}s ago: no fetch before this new work",
                                         m_work, m_where, git::fetch_ttl_secs()));
    } else if (git::run_git({"remote", "get-url", "origin"}, m_repo).ok) {
      auto fetched = git::fetch_for_refresh(m_repo, m_work, m_main, m_origin_main_ref, m_origin_work_ref);
      if (!fetched) return std::unexpected(fetched.error());
    }
    const auto holder =
        fmt::format("refresh '{}' {}", m_work, m_mode == RefreshMode::BeforeNewWork ? "before new work" : "by continuous sync");
    auto lock = mission::take_merge_lock(m_repo, holder);
    if (std::holds_alternative<mission::MergeLockDeferred>(lock))
      return std::unexpected(std::string(system::ui_is_korean() ? "다른 병합이 진행 중입니다. 잠시 후 다시 시도합니다."
                                                                : "Another merge is running. It will be retried shortly."));
    if (auto* failed = std::get_if<mission::MergeLockFailed>(&lock)) return std::unexpected(failed->message);
    // The lock is held until this returns, after the last git command.
    return under_lock();
  }

 private:
  Result under_lock() {
    if (!git::local_branch_exists(m_repo, m_work) && !mission::make_work_branch_with_missions(m_hub, m_work, m_repo))
      return std::unexpected(fmt::format("The work branch '{}' could not be made in {}.", m_work, m_where));
    // Has to come before the comparison with main: reconciling may move the work branch, and the
    // merge must start from where it ends up. A folder name coming back means a checkout was in
    // the way.
    if (has_commit(m_repo, m_origin_work_ref)) {
      auto reconciled =
          mission::reconcile_with_origin(m_hub, m_repo, m_work, m_main, m_origin_main_ref, m_origin_work_ref);
      if (!reconciled) return std::unexpected(reconciled.error());
      if (*reconciled) return outcome(RefreshOutcome::CheckoutBusy{**reconciled});
    }
    const bool origin_main = has_commit(m_repo, m_origin_main_ref);
    const bool local_main = has_commit(m_repo, m_main_ref);
    // Local main wins only when it contains everything origin's main has. With origin at B and
    // local main at A-B-C, local main is used; when local main is behind, or both have commits of
    // their own, origin's is used and commits found only locally stay out.
    if (origin_main && local_main)
      m_source_ref = succeeds(m_repo, {"merge-base", "--is-ancestor", m_origin_main_ref, m_main_ref}) ? m_main_ref
                                                                                                    : m_origin_main_ref;
    else if (origin_main || local_main)
      m_source_ref = origin_main ? m_origin_main_ref : m_main_ref;
    else {
      system::log_line(kTag, fmt::format("no main branch in {}; '{}' keeps its base", m_where, m_work));
      return outcome(RefreshOutcome::Unchanged{});
    }
    // Pinned to a commit here, so the ancestor tests, the merge and the reported source_commit
    // agree even if the ref moves meanwhile.
    m_source = git_line(m_repo, {"rev-parse", m_source_ref});
    // A commit counts as its own ancestor, so a work branch standing exactly at main also ends
    // here.
    if (succeeds(m_repo, {"merge-base", "--is-ancestor", m_source, m_work_ref})) {
      system::log_line(kTag, fmt::format("'{}' in {} already includes {}", m_work, m_where, m_source_ref));
      return outcome(RefreshOutcome::Unchanged{});
    }
    m_message = m_mode == RefreshMode::BeforeNewWork
                    ? fmt::format("Merge {} into {} before new work", m_main, m_work)
                    : fmt::format("Merge {} into {} by continuous sync", m_main, m_work);
    auto checkout = mission::branch_checkout(m_repo, m_work);
    return checkout ? in_checkout(*checkout) : outside_checkout();
  }

  std::string merge_error(const git::GitOutput& out) const {
    return fmt::format("Could not merge {} into '{}': {}\n{}", m_main, m_work, git::trim_text(out.stdout_text),
                       git::trim_text(out.stderr_text));
  }
  RefreshOutcome conflict(std::vector<std::string> files) const {
    return outcome(RefreshOutcome::Conflict{m_main, m_source, std::move(files)});
  }

  // Merging where the branch is checked out moves its files and index along with the ref; moving
  // the ref alone would make the folder appear to undo the new commits.
  Result in_checkout(const fs::path& folder) {
    if (git::checkout_busy(folder)) return outcome(RefreshOutcome::CheckoutBusy{git::plain_path_string(folder)});
    auto merged =
        git::run_git_submodule_safe({"merge", "--no-edit", "-m", m_message, m_source}, folder, "work-branch refresh merge");
    if (merged.ok) return refreshed(false);
    // Without MERGE_HEAD git never got as far as a conflict, so there is nothing to settle or
    // abort and its output is the error.
    if (!succeeds(folder, {"rev-parse", "-q", "--verify", "MERGE_HEAD"})) return std::unexpected(merge_error(merged));
    if (git::settle_with_rerere(folder, m_message, 0, merged.stdout_text)) return refreshed(true);
    // Must be read before the abort, which clears the unmerged entries from the index.
    auto files = git::unmerged_files(folder);
    auto aborted = git::run_git_submodule_safe({"merge", "--abort"}, folder, "work-branch abort refresh merge");
    if (aborted.ok && !files.empty()) return conflict(std::move(files));
    return std::unexpected(merge_error(merged));
  }

  Result outside_checkout() {
    const auto work_commit = git_line(m_repo, {"rev-parse", m_work_ref});
    std::string target;
    // The work branch has no commits of its own beyond main, so it can simply move to main's
    // commit. With work at A and main at A-B, the target is B and no merge commit is made.
    if (succeeds(m_repo, {"merge-base", "--is-ancestor", work_commit, m_source})) {
      target = m_source;
    } else {
      // Merges in the object database without touching any folder. A clean result prints the
      // tree's id on its first line, which commit-tree turns into a commit with the work branch as
      // first parent. A failure that names no conflicted files is a real error, not a conflict.
      auto tree = git::run_git_logged({"merge-tree", "--write-tree", "--name-only", "--no-messages", work_commit, m_source},
                                 m_repo, kTag);
      if (tree.ok) {
        auto commit = git::run_git_logged(
            {"commit-tree", git::first_line(tree), "-p", work_commit, "-p", m_source, "-m", m_message}, m_repo, kTag);
        if (!commit.ok)
          return std::unexpected(
              fmt::format("Could not merge {} into '{}': {}", m_main, m_work, git::trim_text(commit.stderr_text)));
        target = git::first_line(commit);
      } else {
        auto files = git::merge_tree_conflicts(tree.stdout_text);
        if (files.empty()) return std::unexpected(merge_error(tree));
        if (!git::rerere_has_records(m_repo)) return conflict(std::move(files));
        return replay_with_rerere(work_commit, std::move(files));
      }
    }
    // Giving work_commit as the expected old value makes git refuse when the branch has moved
    // since it was read, so a commit added meanwhile is not lost.
    auto updated = git::run_git_logged({"update-ref", "-m", m_message, m_work_ref, target, work_commit}, m_repo, kTag);
    if (!updated.ok) return std::unexpected(merge_error(updated));
    return refreshed(false);
  }

  // A merge only recorded resolutions can settle needs a checkout: a scratch one.
  Result replay_with_rerere(const std::string& work_commit, std::vector<std::string> files) {
    auto scratch = mission::create_temporary_refresh_worktree(m_repo, work_commit);
    if (!scratch) return conflict(std::move(files));
    const fs::path dir = scratch->folder();
    // Repeats the conflicting merge in real files, because rerere applies its recorded resolutions
    // to a working tree.
    auto merged =
        git::run_git_submodule_safe({"merge", "--no-edit", "-m", m_message, m_source}, dir, "work-branch temp rerere merge");
    if (merged.ok || !succeeds(dir, {"rev-parse", "-q", "--verify", "MERGE_HEAD"})) return conflict(std::move(files));
    if (!git::settle_with_rerere(dir, m_message, files.size(), merged.stdout_text)) {
      // Rerere may have settled part of the files, so the ones still unmerged are the better list;
      // the one from merge-tree serves when none are found.
      auto left = git::unmerged_files(dir);
      git::run_git_submodule_safe({"merge", "--abort"}, dir, "work-branch abort temp rerere merge");
      mission::release_refresh_worktree(*scratch);
      return conflict(left.empty() ? std::move(files) : std::move(left));
    }
    const auto commit = git_line(dir, {"rev-parse", "HEAD"});
    auto updated = git::run_git_logged({"update-ref", "-m", m_message, m_work_ref, commit, work_commit}, m_repo, kTag);
    // Comes after update-ref, because until then only the scratch worktree's HEAD names the new
    // merge commit.
    mission::release_refresh_worktree(*scratch);
    if (!updated.ok)
      return std::unexpected(
          fmt::format("Could not update '{}' after rerere merge: {}", m_work, git::trim_text(updated.stderr_text)));
    return refreshed(true);
  }

  RefreshOutcome refreshed(bool via_rerere) const {
    if (m_mode == RefreshMode::ContinuousSync)
      system::log_line(kTag, fmt::format("origin/{} {} merged into '{}' by continuous sync", m_main,
                                         git::short_hash(m_source), m_work));
    else if (via_rerere)
      system::log_line(kTag, fmt::format("refreshed '{}' in {} from {} via rerere", m_work, m_where, m_source_ref));
    else
      system::log_line(kTag, fmt::format("refreshed '{}' in {} from {} before new work", m_work, m_where, m_source_ref));
    return outcome(RefreshOutcome::Refreshed{m_main, m_source});
  }

  // The reference members point at the caller's arguments, so a Refresh must not outlive the call
  // that made it.
  const fs::path& m_hub;
  const fs::path& m_repo;
  const std::string m_where;
  const std::string& m_work;
  const RefreshMode m_mode;
  // Has to stay declared above the two main refs: members are initialised in declaration order,
  // and those are built from it.
  const std::string m_main;
  const std::string m_main_ref;
  const std::string m_origin_main_ref;
  const std::string m_origin_work_ref;
  const std::string m_work_ref;
  std::string m_source_ref;
  std::string m_source;
  std::string m_message;
};

}  // namespace

[[nodiscard]] std::expected<RefreshOutcome, std::string> refresh_work_branch(const fs::path& hub, const fs::path& repo,
                                                               const std::string& work_branch, bool recently_fetched,
                                                               RefreshMode mode) {
  // Done before any merge, as both the checkout path and the scratch replay look to recorded
  // resolutions on a conflict.
  git::ensure_rerere_enabled(repo);
  return Refresh(hub, repo, work_branch, mode).run(recently_fetched);
}

}  // namespace bm::merge
