/*
 * Settles a local work branch against origin's copy by comparing ancestry and then choosing a step
 * that fits: nothing, a fast-forward, a replay of unshipped commits, or a merge.
 * reconcile_with_origin reads both tips once and hands those commit ids to the helpers, so
 * update-ref can refuse a branch that has moved meanwhile. Where the branch is checked out, the
 * change runs inside that folder so its files and index follow; otherwise the ref is changed
 * directly. A busy checkout is left alone and its folder travels back in BranchMove, which a
 * caller must tell apart from success.
 */
#include "mission/merging/reconcile.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "git/conflict_helpers.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodule_guard.h"
#include "git/submodule_safe.h"
#include "git/worktree_list.h"
#include "mission/publish/pull_request.h"
#include "mission/worktrees/scratch_worktree.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTag = "work-branch";

bool git_ok(const fs::path& dir, const git::Args& args) { return git::run_git(args, dir).ok; }
std::string git_line(const fs::path& dir, const git::Args& args) { return git_ok_line(dir, args); }
// A commit counts as its own ancestor. A git error reads as "no", the same as a real negative
// answer.
bool is_ancestor(const fs::path& repo, const std::string& a, const std::string& b) {
  return git_ok(repo, {"merge-base", "--is-ancestor", a, b});
}

std::optional<std::string> checkout_of(const fs::path& repo, const std::string& branch) {
  return branch_checkout(repo, branch);
}

// "rev-list --count" of the range; nothing when the answer is not a number.
std::optional<std::uint64_t> count_commits(const fs::path& repo, const std::string& range) {
  return system::parse_plus_unsigned<std::uint64_t>(git_line(repo, {"rev-list", "--count", range}));
}

std::string short7(std::string_view id) { return std::string(id.substr(0, 7)); }

// Without unmerged files the failure was not a content conflict, so both output streams are
// quoted: git prints some merge messages on standard output.
std::string conflict_detail(const std::vector<std::string>& files, const git::GitOutput& out) {
  if (!files.empty()) return fmt::format("conflicting files: {}", git::join_texts(files, ", "));
  return fmt::format("{}\n{}", git::trim_text(out.stdout_text), git::trim_text(out.stderr_text));
}

// Commits whose content may have reached the main branch with a shipped pull request.
std::vector<std::string> ship_points(const fs::path& hub, const fs::path& repo, const std::string& branch) {
  // For branch "dev" the prefix is "ship/dev/", and something must follow it: "ship/dev/a" counts,
  // "ship/dev/" alone does not. Records without a tip commit cannot serve as a cut.
  std::vector<std::string> candidates;
  const auto prefix = fmt::format("ship/{}/", system::trim(branch));
  for (const auto& pr : mission::read_shipped_prs(hub))
    if (pr.branch.size() > prefix.size() && pr.branch.starts_with(prefix) && !pr.tip_sha.empty())
      candidates.push_back(pr.tip_sha);
  // Ship branches that still exist add tips the hub has no record of. A listing that fails adds
  // nothing and leaves the other candidates usable.
  for (auto pattern : {fmt::format("refs/remotes/origin/ship/{}/*", branch), fmt::format("refs/heads/ship/{}/*", branch)}) {
    auto listed = git::run_git({"for-each-ref", "--format=%(objectname)", pattern}, repo);
    if (!listed.ok) continue;
    std::istringstream in(listed.stdout_text);
    for (std::string line; std::getline(in, line);) {
      auto id = git::trim_text(line);
      if (!id.empty() && std::find(candidates.begin(), candidates.end(), id) == candidates.end())
        candidates.push_back(id);
    }
  }
  return candidates;
}

// The newest local commit whose content already reached the main branch.
std::optional<std::string> find_cut(const fs::path& hub, const fs::path& repo, const std::string& branch,
                                    const std::string& origin_main, const std::string& local,
                                    const std::string& remote) {
  // Three searches run from the surest evidence to the most indirect: recorded ship points, equal
  // patches, equal trees. The later ones run when the earlier ones found nothing.
  std::optional<std::string> best;
  std::uint64_t best_count = 0;
  for (const auto& c : ship_points(hub, repo, branch)) {
    // A recorded tip may be gone from this repository, so its existence is tested first. It must
    // lie in the local history but not in the remote one, since a commit that origin's copy
    // already contains marks no point where the two differ.
    if (!git_ok(repo, {"cat-file", "-e", c + "^{commit}"}) || !is_ancestor(repo, c, local) ||
        is_ancestor(repo, c, remote))
      continue;
    // The fewest commits between candidate and local tip means the newest candidate: with 5 and 2
    // commits left over, the second wins. An unreadable count ranks last without ruling the
    // candidate out.
    auto n = count_commits(repo, c + ".." + local).value_or(std::numeric_limits<std::uint64_t>::max());
    if (!best || n < best_count) {
      best = c;
      best_count = n;
    }
  }
  if (best) return best;

  // git cherry lists commits oldest first and marks with "-" those whose patch the main branch
  // already has. The last such line is the newest: "- a", "- b", "+ c" gives b as the cut and
  // leaves c to be moved.
  auto cherry = git::run_git({"cherry", origin_main, local}, repo);
  if (cherry.ok) {
    std::optional<std::string> last;
    std::istringstream in(cherry.stdout_text);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("- ")) last = git::trim_text(std::string_view(line).substr(2));
    if (last) return last;
  }

  // A squash of several commits matches no single patch, so trees are compared instead. If merging
  // a commit into main gives main's own tree, that commit brings nothing new. The list runs newest
  // first, so the first hit is the newest, within the 50 commits looked at.
  const auto tree = git_line(repo, {"rev-parse", origin_main + "^{tree}"});
  if (tree.empty()) return std::nullopt;
  auto listed = git::run_git({"rev-list", "--first-parent", "-n", "50", origin_main + ".." + local}, repo);
  std::istringstream in(listed.stdout_text);
  for (std::string line; std::getline(in, line);) {
    auto c = git::trim_text(line);
    if (c.empty()) continue;
    // A conflicting merge-tree exits with an error, which rules the commit out.
    auto merged = git::run_git({"merge-tree", "--write-tree", "--no-messages", origin_main, c}, repo);
    if (merged.ok && git::first_line(merged) == tree) return c;
  }
  return std::nullopt;
}

// Rebuilds the branch as origin's copy plus the commits after the cut; the commits up to the cut
// are left behind because their content is taken to be in the main branch.
BranchMove transplant(const fs::path& repo, const std::string& branch, const std::string& main_branch,
                      const std::string& cut, const std::string& local, const std::string& remote) {
  // Checked before the rebase so that no work is spent on a branch that cannot be moved.
  // move_work_branch checks again, as the folder may have become busy meanwhile.
  if (auto folder = checkout_of(repo, branch); folder && git::checkout_busy(*folder)) return *folder;
  // A count that cannot be read is never taken for "nothing to keep".
  auto count = count_commits(repo, cut + ".." + local);
  std::string target = remote;
  // An empty optional differs from zero, so an unknown count takes the rebase path. With exactly
  // zero the target stays the remote tip.
  if (count != std::uint64_t{0}) {
    // The rebase runs in a scratch worktree, so a conflict there leaves the branch's own checkout
    // as it was.
    auto scratch = create_temporary_refresh_worktree(repo, local);
    if (!scratch) return std::unexpected(scratch.error());
    const fs::path dir = scratch->folder();
    auto rebased = git::run_git_logged({"rebase", "--onto", remote, cut}, dir, kTag);
    if (!rebased.ok) {
      // The unmerged files must be read before the abort, which clears them from the index.
      auto files = git::unmerged_files(dir);
      git::run_git({"rebase", "--abort"}, dir);
      release_refresh_worktree(*scratch);
      return std::unexpected(fmt::format("Could not transplant unmerged commits on '{}' onto rebased origin/{}: {}",
                                         branch, branch, conflict_detail(files, rebased)));
    }
    // HEAD has to be read while the scratch folder still exists. The new commits outlive it,
    // because worktrees share one object store.
    target = git_line(dir, {"rev-parse", "HEAD"});
    release_refresh_worktree(*scratch);
    if (target.empty())
      return std::unexpected(
          fmt::format("Could not read rebased commit while reconciling '{}' with origin/{}.", branch, branch));
    // This count serves the log line alone; by now the replayed commits are what lies beyond the
    // remote tip.
    if (!count) count = count_commits(repo, remote + ".." + target);
  }
  // The move is hard because the target does not descend from the old tip, so a fast-forward would
  // be refused.
  auto moved = move_work_branch(repo, branch, local, target,
                                fmt::format("Reconcile {} onto rebased origin/{} after squash merge into {}", branch,
                                            branch, main_branch),
                                true);
  // Both an error and a busy folder are handed on unchanged, and the log line follows a real move.
  if (!moved || *moved) return moved;
  system::log_line(kTag, fmt::format("transplanted {} unmerged local commit(s) of '{}' onto rebased origin/{} in {} "
                                     "(cut {}, now {})",
                                     count ? std::to_string(*count) : std::string("?"), branch, branch,
                                     git::plain_path_string(repo), short7(cut), short7(target)));
  return std::nullopt;
}

BranchMove merge_remote(const fs::path& repo, const std::string& branch, const std::string& local,
                        const std::string& remote) {
  const auto message = fmt::format("Merge origin/{} into {} before new work", branch, branch);
  auto failed = [&](const std::string& detail) {
    return std::unexpected(fmt::format("Could not merge origin/{} into '{}': {}", branch, branch, detail));
  };
  if (auto folder = checkout_of(repo, branch)) {
    if (git::checkout_busy(*folder)) return *folder;
    // Merging inside the checkout keeps its files and index in step with the branch, which a bare
    // ref update would not.
    auto merged =
        git::run_git_submodule_safe({"merge", "--no-edit", "-m", message, remote}, *folder, "work-branch merge origin");
    if (!merged.ok) {
      auto files = git::unmerged_files(*folder);
      // A merge refused before it began, for instance over local changes it would overwrite,
      // leaves no MERGE_HEAD and so nothing to abort.
      if (git_ok(*folder, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}))
        git::run_git_submodule_safe({"merge", "--abort"}, *folder, "work-branch abort origin merge");
      return failed(conflict_detail(files, merged));
    }
  } else {
    // Without a checkout the merge is built from objects: merge-tree writes the merged tree and
    // touches no working files.
    auto tree = git::run_git_logged({"merge-tree", "--write-tree", "--name-only", "--no-messages", local, remote}, repo, kTag);
    if (!tree.ok) return failed(conflict_detail(git::merge_tree_conflicts(tree.stdout_text), tree));
    // The local tip is the first parent and the remote tip the second, the same order a merge run
    // in the checkout gives.
    auto commit =
        git::run_git_logged({"commit-tree", git::first_line(tree), "-p", local, "-p", remote, "-m", message}, repo, kTag);
    if (!commit.ok) return failed(git::trim_text(commit.stderr_text));
    // Passing the old tip makes git refuse the update if the branch moved after it was read, so
    // newer commits are not lost.
    auto updated =
        git::run_git_logged({"update-ref", "-m", message, "refs/heads/" + branch, git::first_line(commit), local}, repo, kTag);
    if (!updated.ok) return failed(git::trim_text(updated.stderr_text));
  }
  system::log_line(kTag, fmt::format("merged diverged origin/{} into '{}' in {} before new work", branch, branch,
                                     git::plain_path_string(repo)));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> branch_checkout(const fs::path& repo, const std::string& branch) {
  auto list = git::list_worktrees_porcelain(repo, false);
  if (!list) return std::nullopt;
  for (const auto& entry : *list)
    if (entry.branch == branch) return entry.path;
  return std::nullopt;
}

std::string git_ok_line(const fs::path& dir, const git::Args& args) {
  auto out = git::run_git(args, dir);
  return out.ok ? git::first_line(out) : std::string();
}

// The message reaches the reflog on the update-ref path; in a checkout git writes its own entry.
BranchMove move_work_branch(const fs::path& repo, const std::string& branch, const std::string& old,
                            const std::string& target, const std::string& message, bool hard) {
  git::GitOutput out;
  if (auto folder = checkout_of(repo, branch)) {
    if (git::checkout_busy(*folder)) return *folder;
    git::Args args = hard ? git::Args{"reset", "--hard", target} : git::Args{"merge", "--ff-only", "-q", target};
    out = git::run_git_timed_logged(args, *folder, kTag, git::git_time_limit());
    // Neither reset nor merge updates submodule folders by default, so they are brought along
    // here. The outcome of that step does not change the result.
    if (out.ok) git::sync_behind_submodules(*folder, kTag);
  } else {
    out = git::run_git_logged({"update-ref", "-m", message, "refs/heads/" + branch, target, old}, repo, kTag);
  }
  if (!out.ok)
    return std::unexpected(fmt::format("Could not update '{}' to {}: {}", branch, target, git::trim_text(out.stderr_text)));
  return std::nullopt;
}

BranchMove reconcile_with_origin(const fs::path& hub, const fs::path& repo, const std::string& work_branch,
                                 const std::string& main_branch, const std::string& origin_main_ref,
                                 const std::string& origin_work_ref) {
  const auto& b = work_branch;
  const auto local = git_line(repo, {"rev-parse", "refs/heads/" + b});
  const auto remote = git_line(repo, {"rev-parse", origin_work_ref});
  // A branch missing on either side, or two equal tips, leaves nothing to reconcile and counts as
  // success.
  if (local.empty() || remote.empty() || local == remote) return std::nullopt;
  const auto where = git::plain_path_string(repo);

  if (is_ancestor(repo, local, remote)) {
    auto moved = move_work_branch(repo, b, local, remote, fmt::format("Fast-forward {} to origin/{} before new work", b, b),
                                  false);
    if (!moved || *moved) return moved;
    system::log_line(kTag, fmt::format("fast-forwarded '{}' in {} to origin/{} ({})", b, where, b, short7(remote)));
    return std::nullopt;
  }
  if (is_ancestor(repo, remote, local)) {
    system::log_line(kTag, fmt::format("'{}' in {} is ahead of origin/{}; keeping local commits", b, where, b));
    return std::nullopt;
  }

  // A missing main ref gives an empty line here, which turns off the squash handling and leads to
  // the plain merge.
  const auto origin_main = git_line(repo, {"rev-parse", "-q", "--verify", origin_main_ref + "^{commit}"});
  // Origin's work branch contains the current main while the local one does not: the sign that
  // origin's copy was rebuilt on a newer main. A plain merge would then bring already shipped
  // commits together with their squashed form.
  const bool squashed =
      !origin_main.empty() && is_ancestor(repo, origin_main, remote) && !is_ancestor(repo, origin_main, local);
  // If no cut is found, control falls through to the merge, which keeps all local commits.
  if (squashed)
    if (auto cut = find_cut(hub, repo, b, origin_main, local, remote))
      return transplant(repo, b, main_branch, *cut, local, remote);
  return merge_remote(repo, b, local, remote);
}

}  // namespace bm::mission
