/*
 * Finds the checkout for a branch or a folder through git's uncached worktree list, and a pool
 * slot's branch by reading two small files without running git. Each lookup has a quiet answer for
 * failure: no value, or the folder that was passed in.
 */
#include "git/worktree_lookup.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "git/submodules.h"
#include "git/worktree_list.h"
#include "system/text.h"

namespace bm::git {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, which then fails the prefix tests in
// pool_slot_branch.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::optional<BranchWorktree> find_worktree_by_branch(const fs::path& project, std::string_view branch) {
  if (branch.empty()) return std::nullopt;
  // Prunable entries are asked for, so the result may name a folder that no longer exists.
  auto listed = list_worktrees_porcelain(project, true);
  if (!listed) return std::nullopt;
  for (const auto& entry : *listed)
    if (!entry.is_main && entry.branch == branch) return BranchWorktree{entry.path, entry.branch};
  return std::nullopt;
}

fs::path worktree_for_folder(const fs::path& project, const fs::path& folder) {
  if (auto listed = list_worktrees_porcelain(project, true))
    for (const auto& entry : *listed)
      if (paths_match(entry.path, folder)) return entry.path;
  return folder;
}

std::optional<std::string> pool_slot_branch(const fs::path& folder) {
  // A slot is a linked worktree: its `.git` file names the git folder holding HEAD.
  std::string pointer(system::trim(read_text(folder / ".git")));
  if (!pointer.starts_with("gitdir:")) return std::nullopt;
  fs::path git_dir = std::string(system::trim(std::string_view(pointer).substr(7)));
  // Git may write the link relative to the folder that holds the .git file.
  if (git_dir.is_relative()) git_dir = folder / git_dir;
  std::string head(system::trim(read_text(git_dir / "HEAD")));
  constexpr std::string_view kRef = "ref: refs/heads/";
  if (!head.starts_with(kRef) || head.size() == kRef.size()) return std::nullopt;
  return head.substr(kRef.size());
}

}  // namespace bm::git
