#pragma once
#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace bm::hub {

// The key of a numbered record file: 12.json is the number 12; any other name (007.json,
// notes.md, numbers of 2^32 and above) is kept as its bytes.
using FileKey = std::variant<std::uint32_t, std::string>;

// Where both hub record caches file a path: its folder (compared as paths, component by
// component) and the file key.
struct HubCacheKey {
  std::filesystem::path folder;
  FileKey name;
};

HubCacheKey hub_cache_key(const std::filesystem::path& path);
FileKey file_key_of(const std::string& file_name);

// Numbers before names, numbers by value, names by bytes.
std::strong_ordering compare_file_keys(const FileKey& a, const FileKey& b);

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const;
};

// Whether `path` equals `folder` or lies inside it, by whole components.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace bm::hub
