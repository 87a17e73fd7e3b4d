/*
 * Brings a work branch back in line with main after pull requests from its ship branches were
 * merged. Merged pull requests are gathered from GitHub and the ledger, and their tips are looked
 * up in the remote work branch and then in the local one. The commits after the nearest tip are
 * replayed in a scratch worktree, the result is pushed and the local branch moved. The candidates'
 * ship branches and ledger entries are dropped last, so a conflict returns with them still in
 * place for the next run.
 */
#include "mission/pr_ship/ship_heal.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>

#include "git/runner.h"
#include "mission/pr_ship/heal_worktree.h"
#include "mission/pr_ship/ship_lookup.h"
#include "mission/pr_ship/shipped_prs.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;

namespace {

// Stands for a count git did not give. As the largest value it sorts behind every real count, and
// it cannot be mistaken for 0, which means nothing to replay.
constexpr std::uint64_t kUnreadCount = std::numeric_limits<std::uint64_t>::max();

void say(const std::string& line) { system::log_line("pr-ship", line); }
std::string short7(std::string_view sha) { return std::string(sha.substr(0, 7)); }

std::string first_of(const git::Args& args, const fs::path& dir) { return git::first_line(git::run_git(args, dir)); }
bool git_ok(const git::Args& args, const fs::path& dir) { return git::run_git(args, dir).ok; }
// A commit counts as its own ancestor, so equal commits give true. False means either "no" or that
// git failed, for instance on an unknown commit.
bool is_ancestor(const fs::path& dir, const std::string& a, const std::string& b) {
  return git_ok({"merge-base", "--is-ancestor", "--end-of-options", a, b}, dir);
}

// Empty, partly numeric or overflowing text gives nothing rather than 0, since callers read 0 as
// "no commits left".
std::optional<std::uint64_t> unsigned_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Counts the commits reachable from `to` and not from `from`.
std::optional<std::uint64_t> count_between(const fs::path& dir, const std::string& from, const std::string& to) {
  return unsigned_text(first_of({"rev-list", "--count", "--end-of-options", from + ".." + to}, dir));
}

// `tip_sha` and `url` may be empty when neither source knows them; `count` is filled in once it is
// known which work branch contains the tip.
struct Merged {
  std::string branch, tip_sha, url;
  std::uint64_t count = kUnreadCount;
};

// Both traces have to go: a remaining ship branch or ledger entry keeps `heal_shipped_prs` from
// taking its early exit, and gh would be asked again.
void retire(const fs::path& project, const fs::path& ledger, std::string_view remote, const std::string& branch) {
  delete_ship_branch(project, remote, branch);
  (void)remove_shipped_pr(ledger, branch);
}

// Keyed by branch, so each ship branch appears once however many sources name it. The gh listing
// comes first; the ledger then fills its gaps and adds branches it did not contain.
std::map<std::string, Merged> merged_ship_prs(const fs::path& project, const fs::path& ledger, std::string_view remote,
                                              std::string_view main_branch, std::string_view work,
                                              const std::string& gh, const GhRunner& run) {
  std::vector<std::string> selector = gh_repo_args(project, remote);
  std::map<std::string, Merged> merged;
  for (const Json& pr : list_ship_prs(project, selector, "merged", main_branch, work, gh, run)) {
    // `at` and `get` throw on a missing or non-text member, so this relies on `list_ship_prs`
    // returning entries with a head name.
    std::string branch = pr.at("headRefName").get<std::string>();
    merged[branch] = {branch, pr_text(pr, "headRefOid"), pr_text(pr, "url")};
  }
  for (const ShippedPr& entry : read_shipped_prs(ledger)) {
    if (!is_ship_branch_of(entry.branch, work)) continue;
    if (auto it = merged.find(entry.branch); it != merged.end()) {
      // What gh reported wins; the ledger fills in just the empty fields.
      if (it->second.tip_sha.empty()) it->second.tip_sha = entry.tip_sha;
      if (it->second.url.empty()) it->second.url = entry.pr_url;
      continue;
    }
    // A ledger entry absent from the listing is asked for singly, by its URL if recorded,
    // otherwise by branch name.
    std::vector<std::string> view = {"pr", "view", entry.pr_url.empty() ? entry.branch : entry.pr_url};
    view.insert(view.end(), selector.begin(), selector.end());
    view.insert(view.end(), {"--json", "state,headRefOid,url"});
    auto viewed = run(gh, view, project);
    // An entry that cannot be viewed or is not merged is passed over and stays in the ledger.
    if (!viewed) continue;
    // With these arguments bad JSON gives a discarded value instead of an exception, and the
    // `is_object` test turns it away.
    Json pr = Json::parse(*viewed, nullptr, false);
    if (!pr.is_object() || system::to_lower_ascii(pr_text(pr, "state")) != "merged") continue;
    std::string oid = pr_text(pr, "headRefOid"), url = pr_text(pr, "url");
    merged[entry.branch] = {entry.branch, oid.empty() ? entry.tip_sha : oid, url.empty() ? entry.pr_url : url};
  }
  return merged;
}

// One of the three is set in each result. Callers test `error` and `conflict` before they read
// `commit`.
struct Rebased {
  std::optional<std::string> commit;
  std::optional<HealConflict> conflict;
  std::optional<std::string> error;
};

// The source's commits after the tip, replayed onto the target in a scratch worktree.
Rebased rebase_in_scratch(const fs::path& project, const std::string& source, const std::string& target,
                          const Merged& chosen, std::string_view work, std::string_view main_branch,
                          const std::string& conflict_prefix) {
  auto worktree = create_heal_worktree(project, source);
  if (!worktree) return {std::nullopt, std::nullopt, worktree.error()};
  // Replays what follows the tip and nothing before it. With source A-B-C-D and tip B, C and D
  // land on the target; A and B came in through the merged pull request, perhaps squashed into a
  // commit with another hash, and would be applied twice otherwise.
  git::GitOutput rebased = git::run_git({"rebase", "--onto", target, chosen.tip_sha}, worktree->path());
  if (!rebased.ok) {
    std::vector<std::string> files;
    // Unmerged paths have to be read before the abort below, which clears them from the index.
    for (const auto& line : system::lines_of(git::run_git({"diff", "--name-only", "--diff-filter=U"}, worktree->path()).stdout_text))
      if (auto file = system::trim(line); !file.empty()) files.emplace_back(file);
    (void)git::run_git({"rebase", "--abort"}, worktree->path());
    std::string joined;
    for (const auto& f : files) joined += (joined.empty() ? "" : ", ") + f;
    say(conflict_prefix + fmt::format("{} file(s) conflicted ({})", files.size(), joined));
    std::string message = rebased.stderr_text.empty() ? git::trim_text(rebased.stdout_text) : rebased.stderr_text;
    return {std::nullopt,
            HealConflict{chosen.branch, chosen.tip_sha, std::string(work), std::string(main_branch), files, message},
            std::nullopt};
  }
  std::string head = git::first_line(git::run_git({"rev-parse", "HEAD"}, worktree->path()));
  if (head.empty()) return {std::nullopt, std::nullopt, "Could not read rebased HEAD SHA after temporary worktree rebase."};
  return {head, std::nullopt, std::nullopt};
}

}  // namespace

// Moves the local branch by the means its state allows: nothing without such a branch, a plain ref
// update when no worktree has it checked out, a hard reset in a clean checkout. The outcome is
// logged, not returned.
void move_local_work_branch(const fs::path& project, std::string_view work, std::string_view commit) {
  const std::string ref = fmt::format("refs/heads/{}", work);
  if (!git_ok({"rev-parse", "-q", "--verify", ref}, project)) return;
  std::optional<fs::path> checkout;
  std::optional<fs::path> at;
  // Each block of the porcelain list opens with "worktree <path>" and names its branch further
  // down, so `at` holds the path until the branch line shows whose it is. 9 is the length of
  // "worktree ".
  for (const auto& line : system::lines_of(git::run_git({"worktree", "list", "--porcelain"}, project).stdout_text)) {
    if (line.starts_with("worktree ")) at = fs::path(line.substr(9));
    if (line == "branch " + ref && at && !checkout) checkout = at;
  }
  // Moving only the ref is right just for a branch that is not checked out; in a checkout, index
  // and files would stay at the old commit and show up as changes.
  if (!checkout) {
    auto moved = git::run_git({"update-ref", ref, std::string(commit)}, project);
    say(moved.ok ? fmt::format("updated local ref '{}' to {}", work, short7(commit))
                 : fmt::format("could not update local ref '{}': {}", work, moved.stderr_text));
    return;
  }
  auto status = git::run_git({"status", "--porcelain"}, *checkout);
  // The reset below would discard uncommitted work. Untracked files count as changes here, and a
  // failed status is treated like a dirty worktree.
  if (!status.ok || !system::trim(status.stdout_text).empty()) {
    say(fmt::format("local worktree {} for '{}' has uncommitted changes; leaving checkout untouched", checkout->string(),
                    work));
    return;
  }
  auto reset = git::run_git({"reset", "--hard", std::string(commit)}, *checkout);
  say(reset.ok ? fmt::format("updated clean local worktree {} for '{}' to {}", checkout->string(), work, short7(commit))
               : fmt::format("could not update local worktree {}: {}", checkout->string(), reset.stderr_text));
}

// Merged tips found in the remote work branch take the first route, with a forced push; the local
// route runs only when there are none. Missing tracking refs count as nothing to heal, not as a
// failure.
HealOutcome heal_shipped_prs(const fs::path& project, const fs::path& ledger, std::string_view remote,
                             std::string_view main_branch, std::string_view work_branch, const std::string& gh,
                             const GhRunner& run) {
  if (!is_safe_git_arg(remote) || !is_safe_git_arg(main_branch) || !is_safe_git_arg(work_branch))
    return HealFailed{"Refused unsafe git ref"};
  const std::string work(work_branch), main(main_branch), rem(remote);
  // These are tracking refs, which can lag behind the remote; for the work branch, the lease on
  // the push below catches that.
  const std::string main_commit = first_of({"rev-parse", fmt::format("refs/remotes/{}/{}", rem, main)}, project);
  const std::string remote_work = first_of({"rev-parse", fmt::format("refs/remotes/{}/{}", rem, work)}, project);
  if (main_commit.empty() || remote_work.empty()) return NothingToHeal{};
  const std::string local_work = first_of({"rev-parse", "-q", "--verify", "refs/heads/" + work}, project);
  std::string trimmed_work(system::trim(work));
  bool ledger_hint = std::ranges::any_of(read_shipped_prs(ledger), [&](const ShippedPr& e) {
    return is_ship_branch_of(e.branch, trimmed_work);
  });
  auto heads = list_remote_ship_branches(project, remote, work);
  bool work_merged = is_ancestor(project, remote_work, main_commit);
  // Saves the gh calls when there is no ship branch, no ledger entry, and main already contains
  // both the remote and the local work branch.
  if (heads.empty() && !ledger_hint && work_merged &&
      (local_work.empty() || is_ancestor(project, local_work, main_commit)))
    return NothingToHeal{};

  std::vector<Merged> remote_candidates, local_candidates;
  for (auto& [branch, pr] : merged_ship_prs(project, ledger, remote, main, trimmed_work, gh, run)) {
    // The tip commit must exist in this repository before its ancestry can be tested.
    bool present = !pr.tip_sha.empty() && is_safe_git_arg(pr.tip_sha) &&
                   git_ok({"cat-file", "-e", pr.tip_sha + "^{commit}"}, project);
    if (present && is_ancestor(project, pr.tip_sha, remote_work)) {
      pr.count = count_between(project, pr.tip_sha, remote_work).value_or(kUnreadCount);
      remote_candidates.push_back(pr);
    } else if (present && !local_work.empty() && is_ancestor(project, pr.tip_sha, local_work)) {
      pr.count = count_between(project, pr.tip_sha, local_work).value_or(kUnreadCount);
      local_candidates.push_back(pr);
    } else {
      // Neither work branch is known to contain the tip, so there is no point to replay from, and
      // the leftovers go at once.
      retire(project, ledger, remote, pr.branch);
    }
  }
  // The fewest commits after the tip means the tip nearest the branch's end. Of two tips with 5
  // and 2 commits after them, the second is chosen, so that the 3 between them are not replayed.
  auto by_count = [](const Merged& a, const Merged& b) { return a.count < b.count; };
  if (remote_candidates.empty() && local_candidates.empty()) return NothingToHeal{};

  if (!remote_candidates.empty()) {
    std::ranges::stable_sort(remote_candidates, by_count);
    const Merged& chosen = remote_candidates.front();
    std::string source = remote_work;
    std::uint64_t remaining = chosen.count;
    // A local branch that is strictly ahead becomes the source, so its unpushed commits come
    // along: 2 commits after the tip on the remote and 1 more locally make 3.
    if (!local_work.empty() && local_work != remote_work && is_ancestor(project, remote_work, local_work)) {
      source = local_work;
      if (auto n = count_between(project, chosen.tip_sha, local_work)) remaining = *n;
    }
    // The work branch already equals main, so there is nothing to move and only the leftovers are
    // cleared.
    if (remaining == 0 && remote_work == main_commit && is_ancestor(project, chosen.tip_sha, main_commit)) {
      for (const auto& c : remote_candidates) retire(project, ledger, remote, c.branch);
      return NothingToHeal{};
    }
    say(fmt::format("healing merged ship PR '{}' (tip {}, {} remaining commit(s)) onto {}/{} ({})", chosen.branch,
                    short7(chosen.tip_sha), remaining, rem, main, short7(main_commit)));
    std::string new_work = main_commit;
    // With nothing left after the tip the work branch simply becomes main's commit. An unread
    // count is not 0 and so takes the rebase, which keeps the commits.
    if (remaining != 0) {
      Rebased r = rebase_in_scratch(project, source, main_commit, chosen, work, main,
                                    fmt::format("rebase conflict while healing '{}' onto {}/{}: ", chosen.branch, rem,
                                                main));
      if (r.error) return HealFailed{*r.error};
      if (r.conflict) return *r.conflict;
      new_work = *r.commit;
      // Checked before the push, so a result that lacks main's commits never replaces the remote
      // branch.
      if (!is_ancestor(project, main_commit, new_work))
        return HealFailed{"Safety check failed: origin/main is not an ancestor of rebased work branch."};
    }
    // The rebase rewrote history, so a plain push would be refused. The lease names the commit the
    // remote branch must still have; if someone pushed in the meantime, git rejects the update
    // instead of overwriting it.
    auto pushed = git::run_git({"push", fmt::format("--force-with-lease=refs/heads/{}:{}", work, remote_work), rem,
                                fmt::format("{}:refs/heads/{}", new_work, work)},
                               project);
    if (!pushed.ok)
      return HealFailed{fmt::format("Could not safely update {}/{} after rebase (remote moved?): {}", rem, work,
                                    pushed.stderr_text)};
    (void)git::run_git({"update-ref", fmt::format("refs/remotes/{}/{}", rem, work), new_work}, project);
    // The local branch follows only if the new commit accounts for its work: it was the source, or
    // the remote branch already contained it. A diverged local branch is left alone.
    if (local_work.empty() || local_work == source || is_ancestor(project, local_work, remote_work))
      move_local_work_branch(project, work, new_work);
    std::vector<HealedShipPr> healed;
    // All candidates are retired, not just the chosen one, and they share the same new commit and
    // count.
    for (const auto& c : remote_candidates) {
      retire(project, ledger, remote, c.branch);
      healed.push_back({c.branch, c.tip_sha, new_work, c.url, remaining});
    }
    say(fmt::format("healed {} onto {}/{} at {} ({} unmerged commit(s) transplanted)", work, rem, main,
                    short7(new_work), remaining));
    return healed;
  }

  // Building on the remote work branch, when it already contains main, lets the result be pushed
  // as a fast-forward; otherwise main is the base.
  const std::string target = is_ancestor(project, main_commit, remote_work) ? remote_work : main_commit;
  std::ranges::stable_sort(local_candidates, by_count);
  const Merged& chosen = local_candidates.front();
  say(fmt::format("healing local '{}' after merged ship PR '{}' (tip {}, {} local commit(s) after tip) onto {}", work,
                  chosen.branch, short7(chosen.tip_sha), chosen.count, short7(target)));
  std::string new_local = target;
  if (chosen.count != 0) {
    Rebased r = rebase_in_scratch(project, local_work, target, chosen, work, main,
                                  fmt::format("local rebase conflict while healing '{}' onto {}: ", chosen.branch,
                                              short7(target)));
    if (r.error) return HealFailed{*r.error};
    if (r.conflict) return *r.conflict;
    new_local = *r.commit;
  }
  // Counted afresh because a rebase can drop commits whose changes the target already has: 3
  // before may be 2 now.
  std::uint64_t moved = count_between(project, target, new_local).value_or(0);
  move_local_work_branch(project, work, new_local);
  // Pushed without force, and so only when the remote branch is an ancestor of the result. A
  // refused push is no failure here; the healed local branch is still reported.
  if (new_local != remote_work && is_ancestor(project, remote_work, new_local)) {
    if (git_ok({"push", "--", rem, fmt::format("{}:refs/heads/{}", new_local, work)}, project)) {
      (void)git::run_git({"update-ref", fmt::format("refs/remotes/{}/{}", rem, work), new_local}, project);
      say(fmt::format("fast-forward pushed healed local '{}' to {}/{} at {}", work, rem, work, short7(new_local)));
    }
  }
  std::vector<HealedShipPr> healed;
  for (const auto& c : local_candidates) {
    retire(project, ledger, remote, c.branch);
    healed.push_back({c.branch, c.tip_sha, new_local, c.url, moved});
  }
  return healed;
}

}  // namespace bm::mission
