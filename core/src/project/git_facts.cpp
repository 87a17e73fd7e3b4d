/*
 * Answers questions about a checkout's refs by reading git's own files, without starting a
 * process. The commit lookup follows HEAD through loose ref files and ends in packed-refs; the
 * other answers are passed on from the git area's readers.
 */
#include "project/git_facts.h"

#include <optional>
#include <sstream>

#include "git/locks.h"
#include "git/output.h"
#include "git/ref_keys.h"
#include "git/submodules.h"
#include "system/posix.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_commit_id(std::string_view text) {
  // A SHA-1 id has 40 hex digits, a SHA-256 id 64.
  if (text.size() != 40 && text.size() != 64) return false;
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::string> packed_ref(const fs::path& common, std::string_view ref) {
  auto text = read_text(common / "packed-refs");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // A '#' line is the header, and a '^' line gives the commit behind the annotated tag above it.
    if (line.empty() || line[0] == '#' || line[0] == '^') continue;
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    if (git::trim_text(std::string_view(line).substr(space + 1)) == ref) return line.substr(0, space);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> worktree_git_dir(const fs::path& worktree) { return git::slot_git_dir(worktree); }

std::optional<std::string> head_commit(const fs::path& worktree) {
  auto dirs = git::git_dirs(worktree);
  if (!dirs) return std::nullopt;
  auto head = read_text(dirs->git_dir / "HEAD");
  if (!head) return std::nullopt;
  std::string target = git::trim_text(*head);
  // A symbolic ref may point at another symbolic ref; a few hops are plenty.
  for (int hop = 0; hop < 5; ++hop) {
    if (!target.starts_with("ref:")) return is_commit_id(target) ? std::optional(target) : std::nullopt;
    std::string ref = git::trim_text(std::string_view(target).substr(4));
    // The ref becomes part of a path below, so one with ".." must not climb out of the git folder.
    if (ref.empty() || ref.find("..") != std::string::npos) return std::nullopt;
    // Branches live in the folder shared by all worktrees; refs belonging to one worktree are
    // found in its own git folder, tried second.
    if (auto loose = read_text(dirs->common_dir / ref)) {
      target = git::trim_text(*loose);
    } else if (auto loose_here = read_text(dirs->git_dir / ref)) {
      target = git::trim_text(*loose_here);
    } else {
      auto packed = packed_ref(dirs->common_dir, ref);
      return packed && is_commit_id(*packed) ? packed : std::nullopt;
    }
  }
  // A value read on one pass is tested on the next, so a commit id must turn up within four ref
  // files.
  return std::nullopt;
}

std::optional<std::string> base_compare_key(const fs::path& worktree, const std::string& base) {
  return git::branch_ref_key(worktree, base);
}

std::optional<std::string> upstream_compare_key(const fs::path& worktree, const std::string& branch) {
  return git::upstream_ref_key(worktree, branch);
}

std::optional<std::string> origin_default_branch(const fs::path& repo) { return git::origin_head_branch(repo); }

}  // namespace bm::project
