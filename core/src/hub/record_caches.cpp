/*
 * Keeps decoded hub records and listing summaries in memory, filed by folder and then by file, and
 * hands a value out only when the caller's file stamp equals the stored one. The decoded-file
 * cache can hold several types per file and evicts by the files' modification time; the summary
 * cache holds one value per file and evicts by last use, sparing the on-screen project longest.
 * Running counts and weights decide when to trim, so each change to the maps must adjust them too.
 * Log lines are written after the locks are let go.
 */
#include "hub/record_caches.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "hub/hub_reads.h"
#include "system/log.h"
#include "system/memory_release.h"

namespace bm::hub {
namespace {

using Clock = std::chrono::steady_clock;

// The outer std::map keeps iterators to a folder valid while other folders come and go, which the
// batch calls rely on when they look a folder up once.
template <typename Entry>
using FolderMap = std::map<std::filesystem::path, std::unordered_map<FileKey, Entry, FileKeyHash>>;

// ---- decoded-file cache ----

constexpr std::size_t kFileCacheMaxEntries = 8192;
constexpr std::uint64_t kFileCacheMaxBytes = 1'048'576;
// Trimming stops a quarter below the maximum, so that a full cache does not have to sort and trim
// again on each following insert.
constexpr std::uint64_t kFileCacheTrimBytes = 786'432;
// A limit for the whole cache, not for each entry.
constexpr std::size_t kMaxAdditionalValues = 32;
// Charged once per entry on top of the weights of its values, so that many tiny records still
// count towards the byte limit.
constexpr std::uint64_t kEntryOverhead = 64;

// All values in the slot were decoded from the file as `stamp` describes it; a new stamp means the
// whole slot is out of date.
struct FileEntry {
  FileStamp stamp;
  CacheSlot slot;
};

struct FileCache {
  std::mutex mutex;
  FolderMap<FileEntry> folders;  // guarded by mutex
  std::size_t entries = 0;
  std::uint64_t total = 0;
  std::size_t additional_values = 0;  // values beyond the first of their entry
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
FileCache& file_cache() {
  static FileCache cache;
  return cache;
}

// Stops at the maximum instead of wrapping, since a wrapped total would look small and switch
// trimming off.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Takes an entry out of the counters; call it before the erase, while the slot can still be read.
// An entry with three values weighing 100 together lowers the total by 164 and the additional
// values by 2. The std::min calls keep a total that once saturated from wrapping below zero.
void drop_entry_weights(FileCache& cache, const FileEntry& entry) {
  cache.total -= std::min(cache.total, kEntryOverhead + entry.slot.total_size());
  if (std::size_t n = entry.slot.count(); n > 0) cache.additional_values -= std::min(cache.additional_values, n - 1);
  --cache.entries;
}

void clear_file_cache(FileCache& cache) {
  cache.folders.clear();
  cache.entries = 0;
  cache.total = 0;
  cache.additional_values = 0;
}

// Does nothing when the file is not cached. A folder goes with its last file, so no empty folder
// maps pile up.
void remove_file_cache_entry(FileCache& cache, const HubCacheKey& key) {
  auto folder_it = cache.folders.find(key.folder);
  if (folder_it == cache.folders.end()) return;
  auto entry_it = folder_it->second.find(key.name);
  if (entry_it == folder_it->second.end()) return;
  drop_entry_weights(cache, entry_it->second);
  folder_it->second.erase(entry_it);
  if (folder_it->second.empty()) cache.folders.erase(folder_it);
}

// Files without a modification time first, then the oldest; ties by folder, then file
// key. Removes in that order until `done` holds.
template <typename Done>
std::size_t evict_oldest_files(FileCache& cache, Done&& done) {
  // Points into the maps instead of copying paths, which holds only as long as nothing is inserted
  // or erased; hence the removals wait until the choice is complete.
  struct Candidate {
    std::optional<FileStamp::Time> modified;
    const std::filesystem::path* folder;
    const FileKey* name;
    std::uint64_t weight;
  };
  std::vector<Candidate> order;
  order.reserve(cache.entries);
  for (const auto& [folder, files] : cache.folders)
    for (const auto& [name, entry] : files)
      order.push_back({entry.stamp.modified, &folder, &name, kEntryOverhead + entry.slot.total_size()});
  std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    // Differing times where `a` has none put `a` first; where only `b` has none, `b` goes first.
    if (a.modified != b.modified) return !a.modified || (b.modified && *a.modified < *b.modified);
    if (*a.folder != *b.folder) return *a.folder < *b.folder;
    return compare_file_keys(*a.name, *b.name) < 0;
  });
  // Full copies of the keys, because erasing an entry destroys the folder and name its candidate
  // points to. The loop below plays the removals through on local counters to learn where to stop.
  std::vector<HubCacheKey> doomed;
  std::uint64_t total = cache.total;
  std::size_t entries = cache.entries;
  for (const auto& c : order) {
    if (done(entries, total)) break;
    total -= std::min(total, c.weight);
    --entries;
    doomed.push_back({*c.folder, *c.name});
  }
  for (const auto& key : doomed) remove_file_cache_entry(cache, key);
  // Erasing leaves the bucket arrays at their old size; rehash(0) lets them shrink to fit what is
  // left.
  for (auto& [folder, files] : cache.folders) files.rehash(0);
  return doomed.size();
}

// Both called with the file cache's lock held.
std::size_t trim_file_cache_count(FileCache& cache, std::size_t limit) {
  if (cache.entries <= limit) return 0;
  // A limit of zero needs no order, so the sort is skipped.
  if (limit == 0) {
    std::size_t removed = cache.entries;
    clear_file_cache(cache);
    return removed;
  }
  return evict_oldest_files(cache, [limit](std::size_t entries, std::uint64_t) { return entries <= limit; });
}

std::size_t trim_file_cache_bytes(FileCache& cache, std::uint64_t budget) {
  if (cache.total <= budget) return 0;
  if (budget == 0) {
    std::size_t removed = cache.entries;
    clear_file_cache(cache);
    return removed;
  }
  return evict_oldest_files(cache, [budget](std::size_t, std::uint64_t total) { return total <= budget; });
}

// ---- summary cache ----

constexpr std::size_t kSummaryRoomEntries = 32'767;
// Room and trim limits fit together: at 32,767 entries a newcomer is still admitted and makes
// 32,768, one short of the trim mark of 32,769. Bytes work alike, with admission up to 8,388,608
// and trimming from 8,388,609. A new summary from outside the on-screen project therefore never
// sets off a trim; change these constants together.
constexpr std::uint64_t kSummaryRoomBytes = 8'388'608;
constexpr std::size_t kSummaryTrimAtEntries = 32'769;
constexpr std::uint64_t kSummaryTrimAtBytes = 8'388'609;
// Both targets are seven eighths of the full size, which leaves slack before the next trim.
constexpr std::size_t kSummaryTrimToEntries = 28'672;
constexpr std::uint64_t kSummaryTrimToBytes = 7'340'032;
constexpr std::uint32_t kFullCacheIdleSeconds = 120;
constexpr auto kUnkeptLogEvery = std::chrono::milliseconds(600'000);

// One summary per file: storing another type replaces the one before. `last_use` orders the
// evictions, while `last_second` only tells whether the entry has been idle long enough.
struct SummaryEntry {
  FileStamp stamp;
  TypeToken type;
  std::shared_ptr<const void> value;
  std::uint64_t weight;
  std::uint64_t last_use;
  std::uint32_t last_second;
};

struct SummaryCache {
  std::mutex mutex;
  FolderMap<SummaryEntry> folders;  // everything below guarded by mutex
  std::size_t entries = 0;
  std::uint64_t total = 0;
  std::uint64_t use_counter = 0;
  // A running count that logging does not clear, so each line reports the sum so far.
  std::uint64_t unkept = 0;
  std::uint64_t trims = 0;
  std::optional<Clock::time_point> last_unkept_log;
};

SummaryCache& summary_cache() {
  static SummaryCache cache;
  return cache;
}

// Trimming takes this lock while it holds the summary cache's lock. Code holding this one must
// therefore never go on to take the summary lock, or two threads could block each other.
struct Focus {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;  // guarded by mutex
};

Focus& focus() {
  static Focus f;
  return f;
}

std::atomic<std::uint32_t> g_clock_offset{0};

// The first call fixes the zero point for the rest of the process.
Clock::time_point clock_start() {
  static const Clock::time_point start = Clock::now();
  return start;
}

}  // namespace

// Starts at 1, so a reading of 0 does not occur in ordinary running. Takes no lock and can be
// called with or without the cache's held.
std::uint32_t summary_cache_second() {
  auto start = clock_start();
  auto now = Clock::now();
  std::uint32_t offset = g_clock_offset.load();
  if (now < start) return 1 + offset;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
  return static_cast<std::uint32_t>(secs) + 1 + offset;
}

// Files a decoded value beside those of other types for the same file, provided the stamps agree.
// A value of the same type is replaced, and a changed stamp first empties the slot.
void file_cache_insert(const std::filesystem::path& path, const FileStamp& stamp, TypeToken type,
                       std::shared_ptr<const void> value, std::uint64_t weight) {
  HubCacheKey key = hub_cache_key(path);
  FileCache& cache = file_cache();
  std::size_t trimmed = 0, kept = 0;
  {
    std::lock_guard lock(cache.mutex);
    auto folder_it = cache.folders.find(key.folder);
    bool is_new = folder_it == cache.folders.end() || !folder_it->second.contains(key.name);
    // Makes room before the new entry exists: at 8,192 entries it trims to 8,191, and the newcomer
    // brings it back to 8,192. This has to come before `files` is bound below, since the trim may
    // erase that folder's map. Refreshing a known file adds no entry and trims nothing here.
    if (cache.entries >= kFileCacheMaxEntries && is_new) trimmed += trim_file_cache_count(cache, kFileCacheMaxEntries - 1);
    auto& files = cache.folders[key.folder];
    auto [entry_it, created] = files.try_emplace(key.name);
    FileEntry& entry = entry_it->second;
    if (created) {
      entry.stamp = stamp;
      ++cache.entries;
      cache.total = saturating_add(cache.total, kEntryOverhead);
    }
    if (entry.stamp != stamp) {
      // Only the weight of the values is taken off; the entry itself stays and keeps its overhead
      // of 64.
      cache.total -= std::min(cache.total, entry.slot.total_size());
      if (std::size_t n = entry.slot.count(); n > 0) cache.additional_values -= std::min(cache.additional_values, n - 1);
      entry.slot = CacheSlot{};
      entry.stamp = stamp;
    }
    // Takes the old value of this type out first, so that its weight is not counted twice. If
    // other values remain, one of them now counts as the first, and the additional values drop by
    // one.
    if (auto old = take_typed_value(entry.slot, type)) {
      cache.total -= std::min(cache.total, *old);
      if (entry.slot.count() > 0) cache.additional_values -= std::min<std::size_t>(cache.additional_values, 1);
    }
    // An entry's first value is always let in; a further type only while fewer than 32 additional
    // values exist across the cache. A value turned away is just not cached.
    bool stored = entry.slot.count() == 0 || cache.additional_values < kMaxAdditionalValues;
    if (stored) {
      if (entry.slot.count() > 0) ++cache.additional_values;
      entry.slot.store(CachedValue{type, std::move(value)}, weight);
      cache.total = saturating_add(cache.total, weight);
      // The trim goes by file age and can remove the very entry just stored, so `entry` must not
      // be touched after this.
      if (cache.total > kFileCacheMaxBytes) trimmed += trim_file_cache_bytes(cache, kFileCacheTrimBytes);
    }
    kept = cache.entries;
  }
  if (trimmed) {
    system::log_line("hub", fmt::format("file cache full: trimmed {} decoded file(s), {} kept", trimmed, kept));
    system::release_memory_soon();
  }
}

std::size_t file_cache_count_trim_step(std::size_t limit) {
  FileCache& cache = file_cache();
  std::size_t removed = 0, kept = 0;
  {
    std::lock_guard lock(cache.mutex);
    removed = trim_file_cache_count(cache, limit);
    kept = cache.entries;
  }
  if (removed) {
    system::log_line("hub", fmt::format("file cache trimmed {} decoded file(s), {} kept", removed, kept));
    system::release_memory_soon();
  }
  return removed;
}

std::size_t file_cache_byte_trim_step(std::uint64_t budget) {
  FileCache& cache = file_cache();
  std::size_t removed = 0, kept = 0;
  {
    std::lock_guard lock(cache.mutex);
    removed = trim_file_cache_bytes(cache, budget);
    kept = cache.entries;
  }
  if (removed) {
    system::log_line("hub", fmt::format("file cache byte-trimmed {} decoded file(s), {} kept", removed, kept));
    system::release_memory_soon();
  }
  return removed;
}

std::shared_ptr<const void> file_cache_find(const std::filesystem::path& path, const FileStamp& stamp, TypeToken type) {
  HubCacheKey key = hub_cache_key(path);
  FileCache& cache = file_cache();
  std::lock_guard lock(cache.mutex);
  auto folder_it = cache.folders.find(key.folder);
  if (folder_it == cache.folders.end()) return nullptr;
  auto entry_it = folder_it->second.find(key.name);
  // A stale entry counts as a miss but stays until an insert with the new stamp, an invalidation
  // or a trim replaces or removes it. A hit leaves no mark, as eviction here goes by file time and
  // not by use.
  if (entry_it == folder_it->second.end() || entry_it->second.stamp != stamp) return nullptr;
  const CachedValue* hit = entry_it->second.slot.find(type);
  return hit ? hit->value : nullptr;
}

namespace {

using SummaryFolders = FolderMap<SummaryEntry>;

// Called with the summary cache's lock held.
std::shared_ptr<const void> probe_summary_locked(SummaryCache& cache, SummaryFolders::iterator folder_it,
                                                 const FileKey& name, const FileStamp& stamp, TypeToken type,
                                                 std::uint32_t second) {
  // Ticks on misses too; what matters is that it only grows, so that entries touched later sort as
  // more recent.
  ++cache.use_counter;
  if (folder_it == cache.folders.end()) return nullptr;
  auto entry_it = folder_it->second.find(name);
  if (entry_it == folder_it->second.end() || entry_it->second.stamp != stamp) return nullptr;
  SummaryEntry& entry = entry_it->second;
  entry.last_use = cache.use_counter;
  entry.last_second = second;
  return entry.type == type ? entry.value : nullptr;
}

}  // namespace

std::shared_ptr<const void> summary_cache_probe(const std::filesystem::path& path, const FileStamp& stamp,
                                                TypeToken type) {
  HubCacheKey key = hub_cache_key(path);
  std::uint32_t second = summary_cache_second();
  SummaryCache& cache = summary_cache();
  std::lock_guard lock(cache.mutex);
  return probe_summary_locked(cache, cache.folders.find(key.folder), key.name, stamp, type, second);
}

void summary_cache_probe_folder(const std::filesystem::path& folder, std::span<FolderProbe> probes, TypeToken type) {
  if (probes.empty()) return;
  std::uint32_t second = summary_cache_second();
  SummaryCache& cache = summary_cache();
  std::lock_guard lock(cache.mutex);
  // One lookup serves the whole batch, because probing neither adds nor removes folders while the
  // lock is held.
  auto folder_it = cache.folders.find(folder);
  for (FolderProbe& probe : probes)
    probe.hit = probe_summary_locked(cache, folder_it, probe.name, probe.stamp, type, second);
}

bool summary_focus_contains(const HubCacheKey& key) {
  Focus& f = focus();
  std::lock_guard lock(f.mutex);
  return !f.folder || path_within(key.folder, *f.folder);
}

void set_on_screen_project(const std::filesystem::path& hub_folder) {
  Focus& f = focus();
  {
    std::lock_guard lock(f.mutex);
    // Setting the same project again is silent, so callers may repeat it without filling the log.
    if (f.folder && *f.folder == hub_folder) return;
    f.folder = hub_folder;
  }
  system::log_line("hub", fmt::format("summary cache: {} is on screen; other projects are read without making room "
                                      "once full",
                                      hub_folder.filename().string()));
}

std::optional<bool> is_on_screen(const std::filesystem::path& path) {
  Focus& f = focus();
  std::lock_guard lock(f.mutex);
  if (!f.folder) return std::nullopt;
  return path_within(path, *f.folder);
}

namespace {

// Called with the summary cache's lock held; reads the focus under its own lock.
std::size_t trim_summary_locked(SummaryCache& cache, std::size_t max_entries, std::uint64_t max_bytes,
                                std::optional<std::uint32_t> idle_seconds) {
  // Returns only when both limits hold; exceeding either one is enough to trim.
  if (cache.entries <= max_entries && cache.total <= max_bytes) return 0;
  std::optional<std::filesystem::path> on_screen;
  {
    // Copies the focus so that its lock is held only briefly. With no project set, nothing counts
    // as outside and last use alone decides the order.
    std::lock_guard lock(focus().mutex);
    on_screen = focus().folder;
  }
  std::uint32_t now = summary_cache_second();
  struct Candidate {
    bool outside;
    std::uint64_t last_use;
    const std::filesystem::path* folder;
    const FileKey* name;
    std::uint64_t weight;
  };
  std::vector<Candidate> order;
  for (const auto& [folder, files] : cache.folders) {
    bool outside = on_screen && !path_within(folder, *on_screen);
    for (const auto& [name, entry] : files) {
      // Summed in 64 bits so that a large idle time cannot wrap. With a last use at second 10 and
      // 120 idle seconds, the entry is spared through second 129 and may go from 130.
      if (idle_seconds && entry.last_second + std::uint64_t{*idle_seconds} > now) continue;
      order.push_back({outside, entry.last_use, &folder, &name, entry.weight});
    }
  }
  std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    if (a.outside != b.outside) return a.outside;
    if (a.last_use != b.last_use) return a.last_use < b.last_use;
    if (*a.folder != *b.folder) return *a.folder < *b.folder;
    return compare_file_keys(*a.name, *b.name) < 0;
  });
  std::size_t removed = 0;
  std::vector<std::pair<std::filesystem::path, FileKey>> doomed;
  std::size_t entries = cache.entries;
  std::uint64_t total = cache.total;
  // Stops as soon as both limits hold. With an idle rule the candidates may run out first, and the
  // cache then stays above its limits.
  for (const auto& c : order) {
    if (entries <= max_entries && total <= max_bytes) break;
    --entries;
    total -= std::min(total, c.weight);
    doomed.emplace_back(*c.folder, *c.name);
  }
  for (const auto& [folder, name] : doomed) {
    // Neither lookup needs an end check: the keys are distinct, came from this map under the same
    // lock, and a folder is erased only with its last file.
    auto folder_it = cache.folders.find(folder);
    auto entry_it = folder_it->second.find(name);
    cache.total -= std::min(cache.total, entry_it->second.weight);
    --cache.entries;
    folder_it->second.erase(entry_it);
    if (folder_it->second.empty()) cache.folders.erase(folder_it);
    ++removed;
  }
  for (auto& [folder, files] : cache.folders)
    if (files.bucket_count() > 4 * files.size() + 8) files.rehash(0);
  return removed;
}

}  // namespace

std::size_t trim_summary_cache(std::size_t max_entries, std::uint64_t max_bytes,
                               std::optional<std::uint32_t> idle_seconds) {
  SummaryCache& cache = summary_cache();
  std::lock_guard lock(cache.mutex);
  return trim_summary_locked(cache, max_entries, max_bytes, idle_seconds);
}

namespace {

// Called with the summary cache's lock held; `folder_it` is the folder's place in the
// map, or its end, and is kept current across the inserts of one batch. A line to log
// after the lock is let go lands in `log`.
void insert_summary_locked(SummaryCache& cache, const std::filesystem::path& folder,
                           SummaryFolders::iterator& folder_it, const FileKey& name, const FileStamp& stamp,
                           TypeToken type, std::shared_ptr<const void> value, std::uint64_t weight, bool on_screen,
                           std::uint32_t second, std::optional<std::string>& log) {
  SummaryEntry* existing = nullptr;
  if (folder_it != cache.folders.end()) {
    auto entry_it = folder_it->second.find(name);
    if (entry_it != folder_it->second.end()) existing = &entry_it->second;
  }
  // Tests the full new weight even when an entry would be replaced, so it errs on the side of no
  // room.
  bool room = cache.entries <= kSummaryRoomEntries && saturating_add(cache.total, weight) <= kSummaryRoomBytes;
  // A file that already has an entry gets past this check, since its replacement adds no entry and
  // clears out the older summary.
  if (!on_screen && !room && !existing) {
    ++cache.unkept;
    auto now = Clock::now();
    // The first refusal is logged at once, later ones at most every ten minutes.
    if (!cache.last_unkept_log || now - *cache.last_unkept_log >= kUnkeptLogEvery) {
      cache.last_unkept_log = now;
      log = fmt::format(
          "summary cache full ({} kept, {} KiB): {} summary(ies) of projects not on screen read "
          "without keeping",
          cache.entries, cache.total / 1024, cache.unkept);
    }
    return;
  }
  ++cache.use_counter;
  SummaryEntry fresh{stamp, type, std::move(value), weight, cache.use_counter, second};
  if (existing) {
    // The old weight comes off before the new one goes on, so the total counts the file once.
    cache.total = saturating_add(cache.total - std::min(cache.total, existing->weight), weight);
    *existing = std::move(fresh);
  } else {
    // The folder's map is made only after admission; a refused summary leaves no empty folder
    // behind.
    if (folder_it == cache.folders.end()) folder_it = cache.folders.try_emplace(folder).first;
    folder_it->second.emplace(name, std::move(fresh));
    ++cache.entries;
    cache.total = saturating_add(cache.total, weight);
  }
  if (cache.entries >= kSummaryTrimAtEntries || cache.total >= kSummaryTrimAtBytes) {
    std::size_t removed = trim_summary_locked(cache, kSummaryTrimToEntries, kSummaryTrimToBytes, kFullCacheIdleSeconds) +
                          trim_summary_locked(cache, kSummaryTrimToEntries, kSummaryTrimToBytes, std::nullopt);
    if (removed) {
      ++cache.trims;
      log = fmt::format("summary cache full: trimmed {} summary(ies), {} kept, {} KiB", removed, cache.entries,
                        cache.total / 1024);
      folder_it = cache.folders.find(folder);  // the trim may have taken the folder's map
    }
  }
}

}  // namespace

void summary_cache_insert(const std::filesystem::path& path, const FileStamp& stamp, TypeToken type,
                          std::shared_ptr<const void> value, std::uint64_t weight) {
  HubCacheKey key = hub_cache_key(path);
  // Asked before the cache lock is taken; a change of project in between affects only later
  // inserts.
  bool on_screen = summary_focus_contains(key);
  std::uint32_t second = summary_cache_second();
  SummaryCache& cache = summary_cache();
  std::optional<std::string> log;
  {
    std::lock_guard lock(cache.mutex);
    auto folder_it = cache.folders.find(key.folder);
    insert_summary_locked(cache, key.folder, folder_it, key.name, stamp, type, std::move(value), weight, on_screen,
                          second, log);
  }
  if (log) system::log_line("hub", *log);
}

void summary_cache_insert_folder(const std::filesystem::path& folder, std::span<FolderOffer> offers, TypeToken type) {
  if (offers.empty()) return;
  // The file key is left blank because the focus check reads only the folder. Its one answer holds
  // for the whole batch.
  HubCacheKey key{folder, FileKey{}};
  bool on_screen = summary_focus_contains(key);
  std::uint32_t second = summary_cache_second();
  SummaryCache& cache = summary_cache();
  std::vector<std::string> lines;
  {
    std::lock_guard lock(cache.mutex);
    auto folder_it = cache.folders.find(folder);
    for (FolderOffer& offer : offers) {
      // Fresh for each offer, so that a line from an earlier one is not collected twice.
      std::optional<std::string> log;
      insert_summary_locked(cache, folder, folder_it, offer.name, offer.stamp, type, std::move(offer.value),
                            offer.weight, on_screen, second, log);
      if (log) lines.push_back(std::move(*log));
    }
  }
  for (const auto& line : lines) system::log_line("hub", line);
}

void invalidate_hub_cache(const std::filesystem::path& path) {
  HubCacheKey key = hub_cache_key(path);
  {
    // The inner scope lets go of this lock before the summary lock is taken, so the two are never
    // held together.
    FileCache& cache = file_cache();
    std::lock_guard lock(cache.mutex);
    remove_file_cache_entry(cache, key);
  }
  SummaryCache& cache = summary_cache();
  std::lock_guard lock(cache.mutex);
  if (auto folder_it = cache.folders.find(key.folder); folder_it != cache.folders.end()) {
    if (auto entry_it = folder_it->second.find(key.name); entry_it != folder_it->second.end()) {
      // Summaries carry no overhead charge, so their own weight is all that comes off.
      cache.total -= std::min(cache.total, entry_it->second.weight);
      --cache.entries;
      folder_it->second.erase(entry_it);
      if (folder_it->second.empty()) cache.folders.erase(folder_it);
    }
  }
}

std::size_t file_cache_len() {
  std::lock_guard lock(file_cache().mutex);
  return file_cache().entries;
}
std::uint64_t file_cache_bytes() {
  std::lock_guard lock(file_cache().mutex);
  return file_cache().total;
}
std::size_t summary_cache_len() {
  std::lock_guard lock(summary_cache().mutex);
  return summary_cache().entries;
}
std::uint64_t summary_cache_bytes() {
  std::lock_guard lock(summary_cache().mutex);
  return summary_cache().total;
}

// The use counter and the clock run on. Both serve only to compare entries with one another or
// with the present, and the cache is empty now.
void reset_hub_caches_for_testing() {
  {
    FileCache& c = file_cache();
    std::lock_guard lock(c.mutex);
    clear_file_cache(c);
  }
  {
    SummaryCache& c = summary_cache();
    std::lock_guard lock(c.mutex);
    c.folders.clear();
    c.entries = 0;
    c.total = 0;
    c.unkept = 0;
    c.last_unkept_log.reset();
  }
  std::lock_guard lock(focus().mutex);
  focus().folder.reset();
}

// Entries touched before the call look that much older: after moving on 120 seconds, one used just
// now already passes the 120-second idle rule.
void advance_summary_clock_for_testing(std::uint32_t seconds) { g_clock_offset += seconds; }

}  // namespace bm::hub
