// A detached worktree in a private scratch folder of the data folder, for rebasing the
// work branch without touching the user's checkout or a mission's worktree.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::mission {

// Removes the worktree and its scratch folder when it goes out of use, on every path.
class HealWorktree {
 public:
  HealWorktree(std::filesystem::path project, std::filesystem::path worktree)
      : m_project(std::move(project)), m_worktree(std::move(worktree)) {}
  ~HealWorktree();
  HealWorktree(HealWorktree&& other) noexcept;
  HealWorktree& operator=(HealWorktree&&) = delete;
  HealWorktree(const HealWorktree&) = delete;
  HealWorktree& operator=(const HealWorktree&) = delete;

  const std::filesystem::path& path() const { return m_worktree; }

 private:
  std::filesystem::path m_project;
  std::filesystem::path m_worktree;
  bool m_released = false;
};

// "<data>/tmp/bm-ship-heal-p<pid>-<token>/wt", checked out detached at the commit.
[[nodiscard]] std::expected<HealWorktree, std::string> create_heal_worktree(const std::filesystem::path& project,
                                                                            std::string_view commit);

}  // namespace bm::mission
