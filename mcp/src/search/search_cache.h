#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace bm::mcp::search {

// The bytes of the issue and mission files an earlier search of this process read,
// kept while the files stay as they were (size, change time, inode). One per process,
// behind one mutex that a search only tries to take; it empties after 30 seconds
// without a search.
struct SearchCache {
  struct File {
    std::uint64_t size = 0;
    std::int64_t changed_ns = 0;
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

// The file's bytes: from the cache when it is unchanged, else read (and kept). False
// when the file cannot be read.
bool read_cached(SearchCache* cache, const std::filesystem::path& path, std::string& buffer,
                 const std::string** bytes);

}  // namespace bm::mcp::search
