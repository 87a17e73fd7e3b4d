#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace bm::git {

// A file's modification time as the system gives it.
struct ModTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const ModTime&) const = default;
};

// What the change review remembers of one file: its review hash with the key it was
// made under, and its line count with the size and time it was made at. The halves are
// independent.
struct ReviewCacheEntry {
  std::optional<std::string> hash_key;  // none until a hash is stored
  std::string hash;
  std::uint64_t size = 0;
  std::optional<ModTime> modified;
  // Outer none: not counted; inner none: counted without result.
  std::optional<std::optional<std::uint64_t>> line_count;
};

// One process-wide map from a file's absolute path, under one mutex held only for one
// lookup or one store. A lookup inserts a missing path; when it would insert past 800
// paths the whole map is emptied first.
ReviewCacheEntry review_cache_lookup(const std::string& abs_path);
void review_cache_store(const std::string& abs_path, const std::function<void(ReviewCacheEntry&)>& change);
void clear_review_cache();
std::size_t review_cache_size_for_testing();

}  // namespace bm::git
