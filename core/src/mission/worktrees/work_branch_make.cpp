/*
 * Creates a project's work branch and carries over branches and missions that used earlier names
 * for it. The start-up routine first clears an outdated merge target, then makes the branch if it
 * is missing, moves it forward to earlier branches ahead of it and points their open missions at
 * it. Making the branch goes through a step that picks the starting commit and, once that
 * succeeds, retargets missions as well. State lives in git's refs and the hub's files, which are
 * read again between steps, so the order of steps matters.
 */
#include "mission/worktrees/work_branch_make.h"

#include <algorithm>
#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include "git/command.h"
#include "git/merge_target.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/submodule_guard.h"
#include "git/worktree_list.h"
#include "hub/hub_paths.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "system/log.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

// The "^{commit}" suffix follows an annotated tag to its commit and makes names of other objects
// fail.
bool resolves(const fs::path& repo, const std::string& rev) {
  return git::run_git({"rev-parse", "-q", "--verify", rev + "^{commit}"}, repo).ok;
}

// "rev-list --count" above zero; a leading "+" is accepted.
bool has_commits_beyond(const fs::path& repo, const std::string& range) {
  std::string text = git::first_line(git::run_git({"rev-list", "--count", range}, repo));
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned long long n = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() && n > 0;
}

std::string quoted_ids(const std::vector<std::int64_t>& ids) {
  std::vector<std::string> parts;
  for (auto id : ids) parts.push_back(fmt::format("\"{}\"", id));
  return "[" + git::join_texts(parts, ", ") + "]";
}

}  // namespace

// git also exits non-zero when either branch is missing, so false covers that case too. A branch
// counts as its own ancestor, so two equal branches give true.
bool is_branch_ancestor(const fs::path& repo, const std::string& a, const std::string& b) {
  return git::run_git({"merge-base", "--is-ancestor", "refs/heads/" + a, "refs/heads/" + b}, repo).ok;
}

std::optional<std::string> create_work_branch(const fs::path& repo, const std::string& work_branch) {
  auto remote_head = git::run_git({"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"}, repo);
  std::vector<std::string> candidates = {"main", "origin/main"};
  if (remote_head.ok && !git::first_line(remote_head).empty()) candidates.push_back(git::first_line(remote_head));
  candidates.push_back("HEAD");
  std::optional<std::string> fallback;
  // The first candidate that names a commit wins. It is both the last resort for the start and the
  // line that earlier branches are measured against below.
  for (const auto& candidate : candidates)
    if (resolves(repo, candidate)) {
      fallback = candidate;
      break;
    }
  if (!fallback) return std::nullopt;

  std::string start = *fallback;
  if (resolves(repo, "origin/" + work_branch)) {
    start = "origin/" + work_branch;
  } else {
    bool found = false;
    for (const auto& earlier : git::earlier_work_branch_names(work_branch)) {
      for (const auto& ref : {earlier, "origin/" + earlier}) {
        // With main as the fallback and two commits only on the earlier branch, the range
        // "main..<earlier>" counts 2 and that branch becomes the start; a count of 0 moves on to
        // the next ref. The local copy is tried before origin's.
        if (resolves(repo, ref) && has_commits_beyond(repo, *fallback + ".." + ref)) {
          start = ref;
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  // Starting from a remote-tracking branch would by default make it the upstream; --no-track
  // prevents that. git refuses when the branch already exists, which ends in nullopt.
  auto made = git::run_git_logged({"branch", "--no-track", work_branch, start}, repo, "protected-branch");
  if (!made.ok) {
    system::log_line("git", fmt::format("branch {} not made from {} in {}: {}", work_branch, start,
                                        git::plain_path_string(repo), git::trim_text(made.stderr_text)));
    return std::nullopt;
  }
  system::log_line("git", fmt::format("made the branch {} from {} in {}", work_branch, start, git::plain_path_string(repo)));
  return start;
}

std::vector<std::int64_t> retarget_open_missions(const fs::path& hub, const std::string& old_branch,
                                                 const std::string& new_branch, const fs::path& repo) {
  std::vector<std::int64_t> ids;
  if (old_branch.empty() || new_branch.empty() || old_branch == new_branch) return ids;
  for (const auto& summary : hub::read_missions(hub)) {
    if (!summary || summary->status() == "merged" || summary->base_branch() != old_branch) continue;
    // Read again just before the change, so a newer write by someone else is not undone.
    auto mission = hub::read_mission_file(hub, summary->id);
    if (!mission || mission->status == "merged" || mission->base_branch != old_branch) continue;
    mission->base_branch = new_branch;
    if (hub::save_mission(hub, std::move(*mission))) ids.push_back(summary->id);
  }
  if (!ids.empty())
    system::log_line("mission", fmt::format("retargeted {} open mission(s) in {} from '{}' to '{}': {}", ids.size(),
                                            git::plain_path_string(repo), old_branch, new_branch, quoted_ids(ids)));
  return ids;
}

std::optional<std::pair<std::string, std::vector<std::int64_t>>> make_work_branch_with_missions(
    const fs::path& hub, const std::string& work_branch, const fs::path& repo) {
  // Missions are moved only after the branch has been made, so a failure here leaves them on their
  // old base.
  auto base = create_work_branch(repo, work_branch);
  if (!base) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& earlier : git::earlier_work_branch_names(work_branch)) {
    auto moved = retarget_open_missions(hub, earlier, work_branch, repo);
    ids.insert(ids.end(), moved.begin(), moved.end());
  }
  system::log_line("mission", fmt::format("work branch '{}' of {} made from {}: {} open mission(s) follow it",
                                          work_branch, git::plain_path_string(repo), *base, ids.size()));
  return std::pair{*base, ids};
}

void carry_earlier_work_branches(const fs::path& hub, const fs::path& repo) {
  // A detached HEAD has no symbolic ref, so such a repository is left alone.
  auto head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, repo);
  if (!head.ok || git::first_line(head).empty()) return;
  const auto work = git::project_work_branch(repo);
  const auto earlier = git::earlier_work_branch_names(work);

  auto target_file = hub / hub::kTargetFile;
  if (std::ifstream in(target_file, std::ios::binary); in) {
    std::ostringstream read;
    read << in.rdbuf();
    auto old = git::trim_text(read.str());
    bool is_earlier = std::find(earlier.begin(), earlier.end(), old) != earlier.end();
    in.close();
    std::error_code ec;
    // The target is dropped only while the work branch is missing locally; once it exists, a
    // target naming an earlier branch stays.
    if (is_earlier && !git::local_branch_exists(repo, work) && fs::remove(target_file, ec))
      system::log_line("hub", fmt::format("target '{}' of {} was an earlier work branch: {} now merges into '{}'", old,
                                          hub.filename().string(), git::plain_path_string(repo), work));
  }
  // Asked only after an outdated target file may have been removed above. A hub that merges
  // elsewhere gets none of the steps below.
  if (git::merge_target(hub) != work) return;

  if (!git::local_branch_exists(repo, work)) {
    for (const auto& name : earlier) {
      if (git::local_branch_exists(repo, name) || resolves(repo, "refs/remotes/origin/" + name)) {
        make_work_branch_with_missions(hub, work, repo);
        break;
      }
    }
  }
  if (!git::local_branch_exists(repo, work)) return;
  // The work branch can move in each round, and later names are compared with its new position:
  // from A, an earlier branch at B and then one at C on top of B take it to C.
  for (const auto& name : earlier) {
    if (!git::local_branch_exists(repo, name)) continue;
    if (is_branch_ancestor(repo, name, work)) {
      // Already contained: nothing moves.
    } else if (is_branch_ancestor(repo, work, name)) {
      std::optional<fs::path> checked_out;
      // git's own list, not the shown one: moving a branch under a checkout would leave its files behind.
      for (const auto& entry : git::list_worktrees_porcelain(repo, false).value_or(std::vector<git::WorktreeEntry>{}))
        if (entry.branch == work) {
          checked_out = entry.path;
          break;
        }
      git::GitOutput moved;
      // A merge inside the checkout moves files along with the ref; --ff-only makes it fail rather
      // than create a merge commit.
      if (checked_out) {
        moved = git::run_git_timed({"merge", "--ff-only", "-q", "refs/heads/" + name}, *checked_out, git::git_time_limit());
        if (moved.ok) git::sync_behind_submodules(*checked_out, "git");
      } else {
        // Passing the old value makes update-ref fail if the branch moved in the meantime, instead
        // of overwriting that move.
        auto old = git::first_line(git::run_git({"rev-parse", "refs/heads/" + work}, repo));
        moved = git::run_git({"update-ref", "-m", "carry " + name, "refs/heads/" + work, "refs/heads/" + name, old}, repo);
      }
      if (moved.ok)
        system::log_line("git", fmt::format("'{}' moved up to '{}' in {}", work, name, git::plain_path_string(repo)));
      else
        system::log_line("git", fmt::format("'{}' not moved up to '{}' in {}: {}", work, name, git::plain_path_string(repo),
                                            git::trim_text(moved.stderr_text)));
    } else {
      system::log_line("git", fmt::format("'{}' and '{}' in {} each hold commits the other lacks: '{}' kept", name,
                                          work, git::plain_path_string(repo), name));
    }
    // Runs for each earlier branch present locally, whether the work branch was moved or not.
    retarget_open_missions(hub, name, work, repo);
  }
}

}  // namespace bm::mission
