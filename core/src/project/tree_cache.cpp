/*
 * Answers requests for a hub's sidebar listing from a process-wide map and builds a new one when
 * the kept entry no longer passes its tests. A request samples the change token, the held-missions
 * generation and the folder stamps, then compares them with the entry under the cache mutex. On a
 * mismatch it goes through the shared read gate, which is handed one callback that builds and one
 * that fetches whatever is kept. Builds run without the cache mutex, so lookups for other hubs and
 * invalidations can go on meanwhile; the token and generation are therefore checked again before a
 * result is stored.
 */
#include "project/tree_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "project/cache_sweeps.h"
#include "project/mission_holders.h"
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
  // The slots have a fixed order, so two results compare position by position. A missing workflows
  // folder still fills its slot with nullopt, which makes gaining or losing one a mismatch. The
  // empty part stands for the hub folder itself.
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
  return std::any_of(listing.missions.begin(), listing.missions.end(),
                     [](const MissionRow& m) { return !m.resting && !m.queued && !m.stuck && !m.blocked; });
}

struct Kept {
  ProjectSidebarListing listing;
  // Set when the listing is stored, so the time spent building does not count towards its age.
  std::chrono::steady_clock::time_point built;
  std::uint64_t token = 0;
  std::uint64_t held = 0;  // the held-missions generation when the build started
  std::vector<std::optional<StampTime>> stamps;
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

// The error_code form does not throw, so a path that cannot be looked up counts as no longer a
// folder.
bool still_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

// The comparisons in memory come first and the folder lookups last, so a stale entry costs no disk
// access here. The age limit is exclusive: a quiet listing passes at 499 ms and fails at 500 ms.
bool fresh(const Kept& kept, std::uint64_t token, std::uint64_t held,
           const std::vector<std::optional<StampTime>>& stamps) {
  if (kept.token != token || kept.held != held || kept.stamps != stamps) return false;
  auto limit = shows_moving_work(kept.listing) ? kBusyFresh : kQuietFresh;
  if (sidebar_now() - kept.built >= limit) return false;
  if (kept.listing.next_change_at && window_millis(now_since_2001()) >= *kept.listing.next_change_at) return false;
  return std::all_of(kept.listing.cleaning_worktrees.begin(), kept.listing.cleaning_worktrees.end(), still_folder);
}

std::atomic<std::uint64_t> g_builds{0};
std::function<void()>& build_hook() {
  static std::function<void()> hook;
  return hook;
}

// Builds the listing and keeps it only when no change was announced and no mission hold
// changed while it was built; a build overtaken by a change is answered but not kept.
ProjectSidebarListing keep_listing(const fs::path& hub_folder, const std::optional<fs::path>& workflows_folder,
                                   const std::optional<fs::path>& data_folder, const std::string& key,
                                   std::uint64_t token) {
  // Read before the build so that the check afterwards can notice a hold taken or released in
  // between.
  std::uint64_t held = held_missions_generation();
  // Stamps taken before the build: a change during it makes the next call build again.
  auto before = hub_stamps(hub_folder, workflows_folder);
  g_builds.fetch_add(1);
  if (build_hook()) build_hook()();
  ProjectSidebarListing listing = build_sidebar_listing(hub_folder, workflows_folder, data_folder);
  listing.epoch = token;
  if (change_token(key) != token || held_missions_generation() != held) return listing;
  std::lock_guard lock(cache().mutex);
  // Only a new key can make the map grow, so replacing an entry evicts nothing. With 64 hubs kept,
  // a 65th first makes room, judged by build time.
  if (!cache().entries.contains(key) && cache().entries.size() >= kMaxProjects)
    remove_older_half(cache().entries, [](const Kept& kept) { return kept.built; });
  cache().entries[key] = Kept{listing, sidebar_now(), token, held, std::move(before)};
  return listing;
}

}  // namespace

ProjectSidebarListing cached_sidebar_listing(const fs::path& hub_folder,
                                             const std::optional<fs::path>& workflows_folder,
                                             const std::optional<fs::path>& data_folder) {
  std::string key = sidebar_path_key(hub_folder);
  // Everything compared is sampled before the mutex is taken, which keeps the disk reads of
  // hub_stamps out of the locked block.
  std::uint64_t token = change_token(key);
  std::uint64_t held = held_missions_generation();
  auto stamps = hub_stamps(hub_folder, workflows_folder);
  {
    std::lock_guard lock(cache().mutex);
    auto it = cache().entries.find(key);
    if (it != cache().entries.end() && fresh(it->second, token, held, stamps)) return it->second.listing;
  }
  auto read = [&](std::uint64_t from) { return keep_listing(hub_folder, workflows_folder, data_folder, key, from); };
  // Hands back the entry without asking fresh(), so a listing from this fallback may be out of
  // date.
  auto kept = [&]() -> std::optional<ProjectSidebarListing> {
    std::lock_guard lock(cache().mutex);
    auto it = cache().entries.find(key);
    if (it == cache().entries.end()) return std::nullopt;
    return it->second.listing;
  };
  ProjectSidebarListing missed;
  missed.missed = true;
  missed.epoch = token;
  return shared_read_gate<ProjectSidebarListing>("tree", key, pending(), read, kept, missed);
}

void forget_kept_listing(const std::optional<std::string>& key) {
  // This only removes entries. What keeps a build already under way from storing an overtaken
  // listing is the token check in keep_listing.
  std::lock_guard lock(cache().mutex);
  if (key)
    cache().entries.erase(*key);
  else
    cache().entries.clear();
}

std::uint64_t sidebar_listing_builds() { return g_builds.load(); }

int listing_waiters() { return pending().waiting.load(); }

void set_listing_build_hook_for_testing(std::function<void()> hook) { build_hook() = std::move(hook); }

std::size_t tree_cache_size() {
  std::lock_guard lock(cache().mutex);
  return cache().entries.size();
}

void clear_tree_cache_for_testing() {
  std::lock_guard lock(cache().mutex);
  cache().entries.clear();
}

}  // namespace bm::project
