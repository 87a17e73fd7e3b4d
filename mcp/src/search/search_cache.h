#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace bm::mcp::search {

// The bytes of the issue and mission files an earlier search of this process read,
// kept while the files stay as they were (size, change times, inode). One per process,
// behind one mutex that a search only tries to take; it empties after 30 seconds
// without a search.
struct SearchCache {
  struct File {
    std::uint64_t size = 0;
    std::int64_t changed_ns = 0;
    std::int64_t status_changed_ns = 0;  // a change of mode or owner shows here
    std::uint64_t inode = 0;
    std::string bytes;
  };
  std::unordered_map<std::string, File> files;
  // Files seen by the walk under way; they replace `files` when it ends, so files gone
  // from disk leave the cache.
  std::unordered_map<std::string, File> seen;
};

// The process's cache, locked when no other search holds it; an empty lock otherwise.
std::unique_lock<std::mutex> try_take_search_cache(SearchCache*& cache);
// Ends the walk's use: what it saw becomes the cache, and the idle clock starts.
void release_search_cache(std::unique_lock<std::mutex>& lock, SearchCache& cache);

// One file of a folder looked at by fetch_file, which only reads the cache: many may run
// at once. take_fetched then keeps it in the cache, one at a time, in the walk's order.
struct Fetched {
  bool ok = false;
  std::string key;                                // the file's path
  bool unchanged = false;                         // as the cache holds it
  std::optional<SearchCache::File> read;          // read from disk
};
void fetch_file(const SearchCache* cache, int folder_fd, const std::filesystem::path& folder,
                const std::string& name, Fetched& out);
// The fetched bytes, now held by the cache (or by the Fetched itself without one).
const std::string* take_fetched(SearchCache* cache, Fetched& fetched);

}  // namespace bm::mcp::search
