#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "project/sidebar_listing.h"

namespace bm::project {

// The project's sidebar listing, kept per hub folder: answered from memory while the
// hub's change token, the set of missions this process holds and the stamps of its
// folders hold, every worktree it shows being cleaned is still a folder, the listing's
// own next change has not come, and the kept listing is younger than 250 ms (when it
// shows work moving: worktrees being cleaned, a running workflow, a mission that is not
// resting, queued, stuck or blocked) or 500 ms. Concurrent callers for one hub share one
// build; a caller that waits out gets the last kept listing, or reads directly, or an
// empty listing marked missed. Never fails.
ProjectSidebarListing cached_sidebar_listing(const std::filesystem::path& hub_folder,
                                             const std::optional<std::filesystem::path>& workflows_folder,
                                             const std::optional<std::filesystem::path>& data_folder);

// Drops the kept listing of one key, or of every key without one.
void forget_kept_listing(const std::optional<std::string>& key);

// How many listings were built since the start, kept or not.
std::uint64_t sidebar_listing_builds();
// How many callers wait on another caller's build now.
int listing_waiters();
// Runs before each build (a test holds builds with it); empty to stop.
void set_listing_build_hook_for_testing(std::function<void()> hook);

std::size_t tree_cache_size();
void clear_tree_cache_for_testing();

}  // namespace bm::project
