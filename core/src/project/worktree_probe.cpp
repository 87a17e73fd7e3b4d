/*
 * Gathers stamps and texts from a worktree's git folder, to be compared later with those of an
 * earlier look. The caller's facts are copied first, so a path without a git folder still yields a
 * usable probe with has_git_folder unset.
 */
#include "project/worktree_probe.h"

#include <optional>
#include <system_error>

#include "project/git_facts.h"
#include "system/posix.h"

namespace bm::project {
namespace fs = std::filesystem;

WorktreeProbe probe_worktree(const ProbeFacts& facts) {
  WorktreeProbe probe;
  probe.mission_base = facts.mission_base;
  probe.base = facts.base;
  probe.target = facts.target;
  probe.path = facts.path;
  probe.against_upstream = facts.against_upstream;

  fs::path worktree(facts.path);
  std::error_code ec;
  std::optional<fs::path> git_dir;
  if (fs::is_directory(worktree / ".git", ec))
    git_dir = worktree / ".git";
  else
    git_dir = worktree_git_dir(worktree);
  if (!git_dir) return probe;

  probe.has_git_folder = true;
  probe.index_stamp = sidebar_file_stamp(*git_dir / "index");
  if (auto head = system::posix::read_file(*git_dir / "HEAD")) probe.head_text = std::move(*head);
  probe.head_commit = head_commit(worktree);
  probe.folder_time = folder_stamp(worktree);
  probe.comparison_key =
      facts.against_upstream ? upstream_compare_key(worktree, facts.branch) : base_compare_key(worktree, facts.base);
  fs::path parent = git_dir->parent_path();
  // A linked worktree's git folder is "repo/.git/worktrees/x", but packed-refs lies in the shared
  // "repo/.git", two levels up.
  fs::path common = parent.filename() == "worktrees" ? parent.parent_path() : *git_dir;
  probe.packed_refs_stamp = sidebar_file_stamp(common / "packed-refs");
  return probe;
}

}  // namespace bm::project
