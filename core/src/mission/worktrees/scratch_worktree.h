#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace bm::mission {

// A detached checkout of a repository in the temporary folder that nobody else uses,
// for replaying a merge or a rebase. Removed when it goes out of use, on every path.
class TemporaryRefreshWorktree {
 public:
  TemporaryRefreshWorktree(std::string repo, std::string folder) : m_repo(std::move(repo)), m_folder(std::move(folder)) {}
  ~TemporaryRefreshWorktree();
  TemporaryRefreshWorktree(TemporaryRefreshWorktree&& other) noexcept;
  TemporaryRefreshWorktree& operator=(TemporaryRefreshWorktree&&) = delete;
  TemporaryRefreshWorktree(const TemporaryRefreshWorktree&) = delete;
  TemporaryRefreshWorktree& operator=(const TemporaryRefreshWorktree&) = delete;

  const std::string& repo() const { return m_repo; }
  const std::string& folder() const { return m_folder; }

 private:
  friend void release_refresh_worktree(TemporaryRefreshWorktree& worktree);
  std::string m_repo;
  std::string m_folder;
  bool m_released = false;
};

// Adds the detached checkout "wt" inside a new private folder "bm-work-refresh-p<pid>-<random>"
// (0700) in TMPDIR (else /tmp) at the commit, after pruning scratch worktrees that dead
// processes left in the repository. Releasing it removes the private folder as well.
[[nodiscard]] std::expected<TemporaryRefreshWorktree, std::string> create_temporary_refresh_worktree(
    const std::filesystem::path& repo, const std::string& commit);

// Removes the worktree now (later releases do nothing); by hand when git cannot.
void release_refresh_worktree(TemporaryRefreshWorktree& worktree);

// The adversarial grader's scratch worktree and the folder of its own around it.
void release_adversary_worktree(const std::filesystem::path& repo, const std::filesystem::path& worktree);

}  // namespace bm::mission
