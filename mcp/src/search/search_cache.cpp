/*
 * Keeps the bytes of files between searches, so that a file that has not changed costs a stat
 * instead of a read. A walk takes the lock with try_take_search_cache, runs fetch_file and then
 * take_fetched for each file, and ends with release_search_cache. An entry the walk meets moves
 * from `files` to `seen`, and the release makes `seen` the new `files`. A walk that did not get
 * the lock passes a null cache and reads from disk.
 */
#include "search/search_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "system/posix.h"
#include "system/unique_fd.h"

namespace bm::mcp::search {
namespace {

constexpr auto kIdle = std::chrono::seconds(30);

struct Shared {
  std::mutex mutex;
  SearchCache cache;
  std::chrono::steady_clock::time_point last_used{};
};

Shared& shared() {
  static Shared* s = new Shared;  // never destroyed: the idle watcher may outlive main
  return *s;
}

// Empties the cache once it has gone 30 seconds without a search.
void start_idle_watch() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        Shared& s = shared();
        // A search holds this mutex for its whole walk, so the watcher skips its turn instead of
        // waiting. `last_used` is read under the same lock that guards its writing.
        std::unique_lock lock(s.mutex, std::try_to_lock);
        if (!lock.owns_lock() || s.cache.files.empty()) continue;
        if (std::chrono::steady_clock::now() - s.last_used < kIdle) continue;
        // Swapping with an empty map also frees the bucket array, which clear() would keep.
        std::unordered_map<std::string, SearchCache::File>().swap(s.cache.files);
      }
    }).detach();
  });
}

bool read_fd(int fd, std::string& buffer) {
  buffer.clear();
  char chunk[8192];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::int64_t changed_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::int64_t status_changed_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

}  // namespace

std::unique_lock<std::mutex> try_take_search_cache(SearchCache*& cache) {
  Shared& s = shared();
  std::unique_lock lock(s.mutex, std::try_to_lock);
  cache = lock.owns_lock() ? &s.cache : nullptr;
  if (cache) {
    cache->seen.clear();
    cache->seen.reserve(cache->files.size());
  }
  return lock;
}

void release_search_cache(std::unique_lock<std::mutex>& lock, SearchCache& cache) {
  // What is still in `files` here was not met by the walk, so the swap and the next line drop it.
  cache.files.swap(cache.seen);
  std::unordered_map<std::string, SearchCache::File>().swap(cache.seen);
  // This must be set before the unlock, since the watcher reads it under the mutex.
  shared().last_used = std::chrono::steady_clock::now();
  lock.unlock();
  start_idle_watch();
}

void fetch_file(const SearchCache* cache, int folder_fd, const std::filesystem::path& folder,
                const std::string& name, Fetched& out) {
  out = Fetched{};
  out.key = (folder / name).string();
  struct stat st {};
  // An unchanged file costs one stat by its name in the open folder.
  if (cache && ::fstatat(folder_fd, name.c_str(), &st, 0) == 0) {
    auto it = cache->files.find(out.key);
    // The status time catches a rewrite of equal size whose modification time was set back, and
    // the inode catches a file replaced by rename.
    if (it != cache->files.end() && it->second.size == static_cast<std::uint64_t>(st.st_size) &&
        it->second.changed_ns == changed_ns(st) && it->second.status_changed_ns == status_changed_ns(st) &&
        it->second.inode == st.st_ino) {
      out.unchanged = true;
      out.ok = true;
      return;
    }
  }
  auto opened = system::posix::open(out.key, O_RDONLY);
  if (!opened || !*opened) return;
  int fd = opened->get();
  if (::fstat(fd, &st) != 0) return;
  // The stamps come from the opened descriptor and are taken before the read, so they describe the
  // file whose bytes follow.
  SearchCache::File file{static_cast<std::uint64_t>(st.st_size), changed_ns(st), status_changed_ns(st), st.st_ino, {}};
  if (!read_fd(fd, file.bytes)) return;
  out.read = std::move(file);
  out.ok = true;
}

const std::string* take_fetched(SearchCache* cache, Fetched& fetched) {
  if (!fetched.ok) return nullptr;
  // Without a cache the pointer leads into `fetched`, which must outlive its use.
  if (!cache) return fetched.read ? &fetched.read->bytes : nullptr;
  if (fetched.unchanged) {
    auto it = cache->files.find(fetched.key);
    // The entry is gone when the same key was already taken in this walk.
    if (it == cache->files.end()) return nullptr;
    auto& kept = cache->seen[fetched.key] = std::move(it->second);
    cache->files.erase(it);
    // Later insertions may rehash `seen`, but an unordered_map does not move its elements, so the
    // pointer stays valid.
    return &kept.bytes;
  }
  auto& kept = cache->seen[fetched.key] = std::move(*fetched.read);
  fetched.read.reset();
  return &kept.bytes;
}

}  // namespace bm::mcp::search
