#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hub/file_stamp.h"
#include "hub/issue_wire.h"
#include "hub/mission_files.h"
#include "hub/record_scan.h"
#include "project/stamps.h"

namespace bm::project {

// An immutable list of summaries read from one hub folder, handed out by reference.
template <typename Summary>
using SidebarListing = std::shared_ptr<const std::vector<std::shared_ptr<const Summary>>>;
using MissionListing = SidebarListing<hub::MissionSummary>;
using IssueListing = SidebarListing<hub::IssueSummary>;

// What the last reading kept of each file, so that unchanged files are not parsed again.
template <typename Summary>
using ListingReuse = hub::SidebarMemo<Summary>;

// The summaries of the hub's `missions` (highest number first) or `issues` (lowest
// first) folder: files unchanged since the reuse map saw them are taken from it, the
// others parsed. Leaves in the map exactly the files seen; gives the number parsed.
std::pair<std::vector<std::shared_ptr<const hub::MissionSummary>>, std::uint64_t> read_missions_listing_files(
    const std::filesystem::path& hub_folder, ListingReuse<hub::MissionSummary>& reuse);
std::pair<std::vector<std::shared_ptr<const hub::IssueSummary>>, std::uint64_t> read_issues_listing_files(
    const std::filesystem::path& hub_folder, ListingReuse<hub::IssueSummary>& reuse);

// The mission listing of a hub folder: from the cache while the `missions` folder and
// the project's generation are unchanged, else one shared read per project. Never fails.
MissionListing sidebar_missions(const std::filesystem::path& hub_folder);

// The same for the issue listing, which the board figures of the sidebar count.
IssueListing read_project_issues(const std::filesystem::path& hub_folder);

// One fresh reading, filed in the listing cache when nothing moved while it ran.
MissionListing read_sidebar_missions(const std::filesystem::path& hub_folder, std::uint64_t generation);
IssueListing read_sidebar_issues(const std::filesystem::path& hub_folder, std::uint64_t generation);

// The issue listing the cache keeps for the hub, when its folder and generation still hold.
IssueListing cached_sidebar_issues(const std::filesystem::path& hub_folder);

// Removes entries filled at least `max_age` ago; a zero age empties both caches.
void trim_listing_caches(std::chrono::steady_clock::duration max_age);
std::size_t mission_listing_cache_size();

}  // namespace bm::project
