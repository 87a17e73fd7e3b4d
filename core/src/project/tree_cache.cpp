#include "project/tree_cache.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "project/record_times.h"
#include "project/shared_reads.h"
#include "project/sidebar_clock.h"
#include "project/stamps.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

constexpr auto kBusyFresh = std::chrono::milliseconds(250);
constexpr auto kQuietFresh = std::chrono::milliseconds(500);
constexpr std::size_t kMaxProjects = 64;

// The folders and files whose change a listing reflects without a hub-changed event
// (an agent writing into the hub from another process, say).
std::vector<std::optional<StampTime>> hub_stamps(const fs::path& hub, const std::optional<fs::path>& workflows) {
  std::vector<std::optional<StampTime>> stamps;
  for (const char* part : {"", "missions", "issues", "channels", "docs"}) stamps.push_back(folder_stamp(hub / part));
  auto seen = sidebar_file_stamp(hub / "seen.json");
  stamps.push_back(seen ? std::optional<StampTime>(seen->modified) : std::nullopt);
  stamps.push_back(workflows ? folder_stamp(*workflows) : std::nullopt);
  return stamps;
}

bool shows_moving_work(const ProjectSidebarListing& listing) {
  if (!listing.cleaning_worktrees.empty()) return true;
  if (std::any_of(listing.workflows.begin(), listing.workflows.end(), [](const auto& w) { return w.running; }))
    return true;
  return std::any_of(listing.missions.begin(), listing.missions.end(), [](const MissionRow& m) {
    return !m.resting && !m.queued && !m.stuck && !m.blocked;
  });
}

struct Kept {
  ProjectSidebarListing listing;
  std::uint64_t generation = 0;
  std::vector<std::optional<StampTime>> stamps;
  std::chrono::steady_clock::time_point built;
};

struct TreeCache {
  std::mutex mutex;
  std::unordered_map<std::string, Kept> entries;  // guarded by mutex
};

TreeCache& cache() {
  static TreeCache instance;
  return instance;
}

PendingReads<ProjectSidebarListing>& pending() {
  static PendingReads<ProjectSidebarListing> instance;
  return instance;
}

bool fresh(const Kept& kept, std::uint64_t generation, const std::vector<std::optional<StampTime>>& stamps) {
  if (kept.generation != generation || kept.stamps != stamps) return false;
  if (kept.listing.next_change_at && window_millis(now_since_2001()) >= *kept.listing.next_change_at) return false;
  auto limit = shows_moving_work(kept.listing) ? kBusyFresh : kQuietFresh;
  return sidebar_now() - kept.built < limit;
}

}  // namespace

ProjectSidebarListing cached_sidebar_tree(const fs::path& hub_folder, const std::optional<fs::path>& workflows_folder,
                                          const std::optional<fs::path>& data_folder) {
  std::string key = sidebar_path_key(hub_folder);
  std::uint64_t generation = sidebar_generation(key);
  auto stamps = hub_stamps(hub_folder, workflows_folder);
  {
    std::lock_guard lock(cache().mutex);
    auto it = cache().entries.find(key);
    if (it != cache().entries.end() && fresh(it->second, generation, stamps)) return it->second.listing;
  }
  auto read = [&](std::uint64_t from) {
    // Stamps taken before the build: a change during it makes the next call build again.
    auto before = hub_stamps(hub_folder, workflows_folder);
    ProjectSidebarListing listing = build_sidebar_listing(hub_folder, workflows_folder, data_folder);
    listing.epoch = from;
    std::lock_guard lock(cache().mutex);
    if (cache().entries.size() >= kMaxProjects && !cache().entries.contains(key)) cache().entries.clear();
    cache().entries[key] = Kept{listing, from, std::move(before), sidebar_now()};
    return listing;
  };
  auto kept = [&]() -> std::optional<ProjectSidebarListing> {
    std::lock_guard lock(cache().mutex);
    auto it = cache().entries.find(key);
    if (it == cache().entries.end()) return std::nullopt;
    return it->second.listing;
  };
  ProjectSidebarListing missed;
  missed.missed = true;
  missed.epoch = generation;
  return shared_read_gate<ProjectSidebarListing>("tree", key, pending(), read, kept, missed);
}

std::size_t tree_cache_size() {
  std::lock_guard lock(cache().mutex);
  return cache().entries.size();
}

void clear_tree_cache_for_testing() {
  std::lock_guard lock(cache().mutex);
  cache().entries.clear();
}

}  // namespace bm::project
