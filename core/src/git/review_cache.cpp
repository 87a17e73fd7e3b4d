/*
 * Remembers review results per file: callers get a copy of an entry from a lookup and change the
 * stored one through a callback, both by way of entry_of, which makes missing entries.
 */
#include "git/review_cache.h"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace bm::git {
namespace {

constexpr std::size_t kMaxPaths = 800;

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, ReviewCacheEntry> entries;  // guarded by mutex
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// Caller holds the mutex.
ReviewCacheEntry& entry_of(Cache& c, const std::string& abs_path) {
  auto found = c.entries.find(abs_path);
  if (found != c.entries.end()) return found->second;
  // Tested only for a path not yet present, so a known path never empties the map.
  if (c.entries.size() >= kMaxPaths) c.entries.clear();
  return c.entries[abs_path];
}

}  // namespace

ReviewCacheEntry review_cache_lookup(const std::string& abs_path) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return entry_of(c, abs_path);
}

// The callback runs with the mutex held, so calling this cache from inside it would deadlock.
void review_cache_store(const std::string& abs_path, const std::function<void(ReviewCacheEntry&)>& change) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  change(entry_of(c, abs_path));
}

void clear_review_cache() {
  Cache& c = cache();
  std::unordered_map<std::string, ReviewCacheEntry> dropped;
  {
    // Entries are swapped out here and destroyed after the lock is gone.
    std::lock_guard lock(c.mutex);
    dropped.swap(c.entries);
  }
}

std::size_t review_cache_size_for_testing() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

}  // namespace bm::git
