#include "project/worktree_probe.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "project/git_facts.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_bytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

}  // namespace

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
  probe.head_text = read_bytes(*git_dir / "HEAD");
  probe.head_commit = head_commit(worktree);
  probe.folder_time = folder_stamp(worktree);
  probe.comparison_key = facts.against_upstream ? upstream_compare_key(worktree, facts.branch)
                                                : base_compare_key(worktree, facts.base);
  fs::path parent = git_dir->parent_path();
  fs::path common = parent.filename() == "worktrees" ? parent.parent_path() : *git_dir;
  probe.packed_refs_stamp = sidebar_file_stamp(common / "packed-refs");
  return probe;
}

}  // namespace bm::project
