#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/worktree_state.h"

namespace bm::project {

// Told, with the project folder, when a background pass found that some of the
// project's worktree badges changed. The desktop program installs one at start-up to
// tell the window; until then changes are not announced.
using SidebarChangeHook = std::function<void(const std::filesystem::path& project_folder)>;
void install_sidebar_change_hook(SidebarChangeHook hook);
// Tells the installed hook, when there is one, that the project's badges changed.
void notify_sidebar_changed(const std::filesystem::path& project_folder);

// Every worktree's badge of one project, in git's worktree order: from the caches where
// the worktree's files show nothing changed, from git now only for worktrees never seen,
// and re-read on the project's background thread otherwise. Never fails. `key` is the
// project's sidebar key.
std::vector<WorktreeState> read_worktree_states(const std::filesystem::path& hub_folder,
                                                const std::filesystem::path& project_folder, const std::string& key);

// The last answer of read_worktree_states for the key.
std::optional<std::vector<WorktreeState>> kept_quick_states(const std::string& key);
// Removes every kept answer (for the idle cleanup).
void clear_kept_quick_states();

// Whether the key has re-reads queued or a background pass running.
bool background_refresh_pending(const std::string& key);

}  // namespace bm::project
