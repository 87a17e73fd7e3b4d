#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>

#include "project/sidebar_listing.h"

namespace bm::project {

// The project's sidebar listing, kept per hub folder: answered from memory while the
// hub's generation and the stamps of its folders hold, the listing's own next change
// has not come, and the kept listing is younger than 250 ms (when it shows work moving:
// worktrees being cleaned, a running workflow, a mission that is not resting, queued,
// stuck or blocked) or 500 ms. Concurrent callers for one hub share one build; a caller
// that waits out gets the last kept listing, or reads directly, or an empty listing
// marked missed. Never fails.
ProjectSidebarListing cached_sidebar_tree(const std::filesystem::path& hub_folder,
                                          const std::optional<std::filesystem::path>& workflows_folder,
                                          const std::optional<std::filesystem::path>& data_folder);

std::size_t tree_cache_size();
void clear_tree_cache_for_testing();

}  // namespace bm::project
