/*
 * Serves the mission and issue summaries of hub folders from two in-memory caches, one for each
 * kind, and reads the files again when a cached listing no longer holds. A request compares the
 * project's change token and the folder's stamp with the cached entry; on a match it gets that
 * listing, else it goes through shared_read_gate with fresh_reading as the reader. A reading
 * borrows the entry's per-file memo, scans without holding the lock and files its result under the
 * lock. Listings are immutable and shared by pointer, so a caller may keep one after its entry is
 * gone.
 */
#include "project/listings.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_listing.h"
#include "project/cache_sweeps.h"
#include "project/shared_reads.h"
#include "project/sidebar_clock.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Limit for each cache separately. A new hub that finds 64 entries empties the whole cache first,
// so the next request for any of the others reads its folder again.
constexpr std::size_t kMostHubs = 64;
constexpr auto kSlowListing = std::chrono::milliseconds(50);

template <typename Summary>
struct ListingEntry {
  std::string key;
  std::optional<StampTime> stamp;  // of the folder when `listing` was read
  // Set after every reading, even one whose listing was not filed, so trimming goes by the last
  // reading and not by the age of the listing.
  SteadyTime filled_at;
  SidebarListing<Summary> listing;
  // Kept apart from the listing: it is put back even when the listing could not be filed, which
  // spares the next reading from parsing unchanged files.
  ListingReuse<Summary> reuse;
  // Change token the listing was read under; a different current token makes the entry a miss even
  // if the folder's stamp is the same.
  std::uint64_t generation = 0;
};

template <typename Summary>
struct ListingCache {
  std::mutex mutex;
  std::unordered_map<std::string, ListingEntry<Summary>> entries;  // guarded by mutex
};

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe; its contents still need the mutex.
ListingCache<hub::MissionSummary>& mission_cache() {
  static ListingCache<hub::MissionSummary> cache;
  return cache;
}

ListingCache<hub::IssueSummary>& issue_cache() {
  static ListingCache<hub::IssueSummary> cache;
  return cache;
}

// Missions and issues have separate pending reads because both use the same hub path key and would
// otherwise meet under it.
PendingReads<MissionListing>& pending_mission_reads() {
  static PendingReads<MissionListing> reads;
  return reads;
}

PendingReads<IssueListing>& pending_issue_reads() {
  static PendingReads<IssueListing> reads;
  return reads;
}

// An empty list, not a null pointer, so callers can go through it without a check. Null is kept
// for a cache miss in current_listing.
template <typename Summary>
SidebarListing<Summary> empty_listing() {
  static const SidebarListing<Summary> empty = std::make_shared<const std::vector<std::shared_ptr<const Summary>>>();
  return empty;
}

// Reads the folder whatever the cache holds and returns the result in every case, but files it
// only if it is known to match one state of the folder. `generation` must be the token taken
// before the call, since it is compared with the token afterwards.
template <typename Summary, typename Reader>
SidebarListing<Summary> fresh_reading(ListingCache<Summary>& cache, const fs::path& hub_folder, std::string_view label,
                                      std::string_view folder_name, std::uint64_t generation, Reader&& reader) {
  SteadyTime start = sidebar_now();
  std::string key = sidebar_path_key(hub_folder);
  fs::path folder = hub_folder / folder_name;
  // Taken before the scan, so that a change of the folder during it shows up as a difference from
  // the stamp taken afterwards.
  std::optional<StampTime> before = folder_stamp(folder);

  ListingReuse<Summary> reuse;
  {
    // The memo is moved out, so the scan can change it without the lock and no other thread sees
    // it half updated. A second reading of the same hub in the meantime finds an empty memo and
    // has to parse its files.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) reuse = std::exchange(it->second.reuse, {});
  }
  auto [summaries, parsed] = reader(hub_folder, reuse);
  auto listing = std::make_shared<const std::vector<std::shared_ptr<const Summary>>>(std::move(summaries));

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(sidebar_now() - start);
  // The cast drops fractions, so 50.9ms counts as 50 and is not logged, while 51ms is.
  if (elapsed > kSlowListing)
    system::log_line("sidebar", fmt::format("{} of {} listed in {}ms: {} of {} file(s) looked at, the rest kept", label,
                                            system::utf8_lossy(hub_folder.filename().native()), elapsed.count(), parsed,
                                            listing->size()));

  std::optional<StampTime> after = folder_stamp(folder);
  // If the token was 7 at the start and is 8 now, the caller still gets this listing, but the
  // cache does not file it as current. A missing stamp on either side prevents filing too.
  bool reusable = change_token(key) == generation && before && after && *before == *after;
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) {
      if (cache.entries.size() >= kMostHubs) cache.entries.clear();
      // The new entry starts without a stamp, which current_listing treats as a miss. If this
      // reading cannot be filed, the entry serves just to keep the memo and the empty listing.
      it = cache.entries.emplace(key, ListingEntry<Summary>{key, std::nullopt, {}, empty_listing<Summary>(), {}, 0})
               .first;
    }
    it->second.reuse = std::move(reuse);
    it->second.filled_at = sidebar_now();
    // When this is false, an older listing stays together with its own stamp and generation, so
    // the three fields still describe the same reading.
    if (reusable) {
      it->second.generation = generation;
      it->second.stamp = before;
      it->second.listing = listing;
    }
  }
  return listing;
}

// Null means a miss; a folder with no summaries gives a non-null pointer to an empty list and
// therefore counts as a hit.
template <typename Summary>
SidebarListing<Summary> current_listing(ListingCache<Summary>& cache, const std::string& key,
                                        const std::optional<StampTime>& stamp, std::uint64_t generation) {
  if (!stamp) return nullptr;
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end() || !it->second.stamp || *it->second.stamp != *stamp ||
      it->second.generation != generation)
    return nullptr;
  return it->second.listing;
}

// From the cache while the folder and the generation hold, else one read shared by every
// caller of the moment; a waiter that waits out takes the last listing kept, however old.
template <typename Summary, typename Reader>
SidebarListing<Summary> shared_listing(ListingCache<Summary>& cache, PendingReads<SidebarListing<Summary>>& pending,
                                       const fs::path& hub_folder, std::string_view folder_name, Reader&& reader) {
  std::string key = sidebar_path_key(hub_folder);
  std::uint64_t generation = change_token(key);
  if (auto hit = current_listing(cache, key, folder_stamp(hub_folder / folder_name), generation)) return hit;
  // Looks at neither stamp nor generation, because it is the fallback for a caller that cannot
  // have a fresh listing. It may give the empty listing if no reading of the hub has been filed
  // yet.
  auto kept = [&]() -> std::optional<SidebarListing<Summary>> {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return std::nullopt;
    return it->second.listing;
  };
  auto read = [&](std::uint64_t from) { return reader(hub_folder, from); };
  return shared_read_gate<SidebarListing<Summary>>(folder_name, key, pending, read, kept, empty_listing<Summary>());
}

template <typename Summary>
void trim_cache(ListingCache<Summary>& cache, std::chrono::steady_clock::duration max_age) {
  std::lock_guard lock(cache.mutex);
  remove_aged(cache.entries, sidebar_now(), max_age,
              [](const ListingEntry<Summary>& entry) { return entry.filled_at; });
}

}  // namespace

std::pair<std::vector<std::shared_ptr<const hub::MissionSummary>>, std::uint64_t> read_missions_listing_files(
    const fs::path& hub_folder, ListingReuse<hub::MissionSummary>& reuse) {
  hub::MissionListing scan = hub::sidebar_mission_scan(hub_folder, reuse);
  return {std::move(scan.missions), scan.parsed};
}

std::pair<std::vector<std::shared_ptr<const hub::IssueSummary>>, std::uint64_t> read_issues_listing_files(
    const fs::path& hub_folder, ListingReuse<hub::IssueSummary>& reuse) {
  hub::IssueListing scan = hub::sidebar_issue_scan(hub_folder, reuse);
  return {std::move(scan.issues), scan.parsed};
}

// Its signature is the one shared_listing expects of a reader: the hub folder and the token that
// the reading starts from.
MissionListing read_sidebar_missions(const fs::path& hub_folder, std::uint64_t generation) {
  return fresh_reading(mission_cache(), hub_folder, "missions", hub::kMissionsFolder, generation,
                       read_missions_listing_files);
}

IssueListing read_sidebar_issues(const fs::path& hub_folder, std::uint64_t generation) {
  return fresh_reading(issue_cache(), hub_folder, "issues", hub::kIssuesFolder, generation, read_issues_listing_files);
}

MissionListing sidebar_missions(const fs::path& hub_folder) {
  return shared_listing(mission_cache(), pending_mission_reads(), hub_folder, hub::kMissionsFolder,
                        read_sidebar_missions);
}

IssueListing read_project_issues(const fs::path& hub_folder) {
  return shared_listing(issue_cache(), pending_issue_reads(), hub_folder, hub::kIssuesFolder, read_sidebar_issues);
}

// Never starts a reading: a miss gives null, which the caller has to check before using the list.
IssueListing cached_sidebar_issues(const fs::path& hub_folder) {
  std::string key = sidebar_path_key(hub_folder);
  return current_listing(issue_cache(), key, folder_stamp(hub::issues_folder(hub_folder)), change_token(key));
}

// The caches are locked one after the other, never both at once, so no lock order has to be kept.
void trim_listing_caches(std::chrono::steady_clock::duration max_age) {
  trim_cache(mission_cache(), max_age);
  trim_cache(issue_cache(), max_age);
}

std::size_t mission_listing_cache_size() {
  auto& cache = mission_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

}  // namespace bm::project
