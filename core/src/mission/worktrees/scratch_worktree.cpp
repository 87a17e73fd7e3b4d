#include "mission/worktrees/scratch_worktree.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "git/output.h"
#include "git/runner.h"
#include "mission/worktrees/scratch_worktrees.h"
#include "system/log.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

fs::path temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

// A fresh folder of our own (0700, unguessable name) for the checkout, so nothing another
// account planted in the shared temporary folder is ever used. The "p<pid>" lets a later
// run prune it once this process is gone.
[[nodiscard]] std::expected<fs::path, std::string> make_private_folder() {
  std::string pattern = git::plain_path_string(temp_folder() / fmt::format("bm-work-refresh-p{}-XXXXXX", ::getpid()));
  if (!::mkdtemp(pattern.data())) return std::unexpected(std::string(std::strerror(errno)));
  return fs::path(pattern);
}

// Removes the worktree through git, else by hand with a prune of git's list.
void remove_worktree(const fs::path& repo, const std::string& folder, std::string_view tag, std::string_view what) {
  auto removed = git::run_git({"worktree", "remove", "--force", "--", folder}, repo);
  if (removed.ok) return;
  mission::remove_folder_if_present(folder);
  git::run_git({"worktree", "prune"}, repo);
  system::log_line(tag, fmt::format("{} {} removed by hand: {}", what, folder, removed.stderr_text));
}

}  // namespace

TemporaryRefreshWorktree::~TemporaryRefreshWorktree() { release_refresh_worktree(*this); }

TemporaryRefreshWorktree::TemporaryRefreshWorktree(TemporaryRefreshWorktree&& other) noexcept
    : m_repo(std::move(other.m_repo)), m_folder(std::move(other.m_folder)), m_released(other.m_released) {
  other.m_released = true;
}

[[nodiscard]] std::expected<TemporaryRefreshWorktree, std::string> create_temporary_refresh_worktree(const fs::path& repo,
                                                                                       const std::string& commit) {
  mission::prune_scratch_worktrees(repo);
  auto outer = make_private_folder();
  if (!outer) return std::unexpected(fmt::format("Could not create temporary refresh worktree: {}", outer.error()));
  const std::string folder = git::plain_path_string(*outer / "wt");
  auto added = git::run_git({"worktree", "add", "--detach", "--", folder, commit}, repo);
  if (added.ok) return TemporaryRefreshWorktree(git::plain_path_string(repo), folder);
  mission::remove_folder_if_present(*outer);
  return std::unexpected(
      fmt::format("Could not create temporary refresh worktree: {}", git::trim_text(added.stderr_text)));
}

void release_refresh_worktree(TemporaryRefreshWorktree& worktree) {
  if (std::exchange(worktree.m_released, true)) return;
  remove_worktree(worktree.m_repo, worktree.m_folder, "protected", "work-refresh scratch worktree");
  // The private folder around it goes too.
  const fs::path outer = fs::path(worktree.m_folder).parent_path();
  if (outer.filename().string().starts_with("bm-work-refresh-p")) mission::remove_folder_if_present(outer);
}

void release_adversary_worktree(const fs::path& repo, const fs::path& worktree) {
  const std::string folder = git::plain_path_string(worktree);
  remove_worktree(repo, folder, "adversary", "scratch worktree");
  // The folder around the worktree is the grader's own; never a file-system root.
  const fs::path outer = worktree.parent_path();
  if (worktree == worktree.root_path() || outer.empty() || outer == outer.root_path()) return;
  mission::remove_folder_if_present(outer);
}

}  // namespace bm::mission
