/*
 * Creates detached git worktrees in the temp folder and removes them again. A
 * TemporaryRefreshWorktree owns its folder: its destructor calls release_refresh_worktree, which
 * may also be called earlier. Both release functions go through remove_worktree, which tries git
 * first and falls back to deleting the folder.
 */
#include "git/scratch_worktree.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "git/output.h"
#include "git/runner.h"
#include "mission/scratch_worktrees.h"
#include "system/log.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned long long> g_counter{0};

fs::path temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

// Removes the worktree through git, else by hand with a prune of git's list.
void remove_worktree(const fs::path& repo, const std::string& folder, std::string_view tag, std::string_view what) {
  auto removed = run_git({"worktree", "remove", "--force", "--", folder}, repo);
  if (removed.ok) return;
  // The folder has to be gone before the prune, because git drops only the entries whose folder is
  // missing.
  mission::remove_folder_if_present(folder);
  run_git({"worktree", "prune"}, repo);
  system::log_line(tag, fmt::format("{} {} removed by hand: {}", what, folder, removed.stderr_text));
}

}  // namespace

TemporaryRefreshWorktree::~TemporaryRefreshWorktree() { release_refresh_worktree(*this); }

TemporaryRefreshWorktree::TemporaryRefreshWorktree(TemporaryRefreshWorktree&& other) noexcept
    : m_repo(std::move(other.m_repo)), m_folder(std::move(other.m_folder)), m_released(other.m_released) {
  // The moved-from object must not remove the folder that the new one now owns.
  other.m_released = true;
}

std::expected<TemporaryRefreshWorktree, std::string> create_temporary_refresh_worktree(const fs::path& repo,
                                                                                       const std::string& commit) {
  mission::prune_scratch_worktrees(repo);
  // The process id separates processes and the counter separates calls: process 4242 gets
  // bm-work-refresh-4242-0, then bm-work-refresh-4242-1.
  const auto name = fmt::format("bm-work-refresh-{}-{}", ::getpid(), g_counter.fetch_add(1));
  const std::string folder = plain_path_string(temp_folder() / name);
  auto added = run_git({"worktree", "add", "--detach", "--", folder, commit}, repo);
  if (added.ok) return TemporaryRefreshWorktree(plain_path_string(repo), folder);
  // A failed add can leave a partly filled folder behind.
  mission::remove_folder_if_present(folder);
  return std::unexpected(
      fmt::format("Could not create temporary refresh worktree: {}", trim_text(added.stderr_text)));
}

void release_refresh_worktree(TemporaryRefreshWorktree& worktree) {
  // The flag is set before the removal, so an explicit release makes the destructor's call do
  // nothing.
  if (std::exchange(worktree.m_released, true)) return;
  remove_worktree(worktree.m_repo, worktree.m_folder, "protected", "work-refresh scratch worktree");
}

void release_adversary_worktree(const fs::path& repo, const fs::path& worktree) {
  const std::string folder = plain_path_string(worktree);
  remove_worktree(repo, folder, "adversary", "scratch worktree");
  // The folder around the worktree is the grader's own; never a file-system root.
  const fs::path outer = worktree.parent_path();
  // "/tmp/g/wt" goes on to remove "/tmp/g", while "/wt" and a bare "wt" stop here.
  if (worktree == worktree.root_path() || outer.empty() || outer == outer.root_path()) return;
  mission::remove_folder_if_present(outer);
}

}  // namespace bm::git
