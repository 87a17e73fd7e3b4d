/*
 * Makes a temporary git worktree in a fresh scratch folder and ties its life to a HealWorktree
 * object. create_heal_worktree builds the folder, then the worktree, and hands both over; the
 * destructor takes them down again.
 */
#include "mission/pr_ship/heal_worktree.h"

#include <fmt/format.h>
#include <unistd.h>

#include "git/runner.h"
#include "mission/pr_ship/ship_lookup.h"
#include "mission/worktrees/scratch_worktrees.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::mission {
namespace fs = std::filesystem;

HealWorktree::HealWorktree(HealWorktree&& other) noexcept
    : m_project(std::move(other.m_project)), m_worktree(std::move(other.m_worktree)), m_released(other.m_released) {
  // The moved-from object must give up its claim, or its destructor would delete the worktree the
  // new owner is using.
  other.m_released = true;
}

HealWorktree::~HealWorktree() {
  if (m_released) return;
  m_released = true;
  auto removed = git::run_git({"worktree", "remove", "--force", "--", m_worktree.string()}, m_project);
  if (!removed.ok) {
    // The folder has to go before the prune, because git drops its record of a worktree only once
    // the folder is missing.
    remove_folder_if_present(m_worktree);
    (void)git::run_git({"worktree", "prune"}, m_project);
    system::log_line("ship", fmt::format("ship-heal scratch worktree {} removed by hand: {}", m_worktree.string(),
                                         removed.stderr_text));
  }
  // The parent is the scratch folder around "wt", so a worktree passed to this class must sit in a
  // folder that may be deleted whole.
  remove_folder_if_present(m_worktree.parent_path());
}

std::expected<HealWorktree, std::string> create_heal_worktree(const fs::path& project, std::string_view commit) {
  if (!is_safe_git_arg(commit)) return std::unexpected(fmt::format("Refused unsafe commit ref: {}", commit));
  (void)prune_scratch_worktrees(project);
  auto root = system::ensure_parent_dir(system::data_dir() / "tmp");
  if (!root) return std::unexpected(fmt::format("Could not prepare private temp folder: {}", root.error().text()));
  auto scratch = system::create_temp_dir(*root, fmt::format("bm-ship-heal-p{}", ::getpid()));
  if (!scratch)
    return std::unexpected(fmt::format("Could not create private rebase temp folder: {}", scratch.error().text()));
  fs::path worktree = *scratch / "wt";
  auto added = git::run_git({"worktree", "add", "--detach", "--", worktree.string(), std::string(commit)}, project);
  if (!added.ok) {
    // No HealWorktree exists yet at this point, so the scratch folder must be removed here.
    remove_folder_if_present(*scratch);
    return std::unexpected(fmt::format("Could not create temporary rebase worktree: {}", added.stderr_text));
  }
  return HealWorktree(project, std::move(worktree));
}

}  // namespace bm::mission
