#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bm::app::shell {

struct Asset {
  std::string_view key;  // request path with its leading "/"
  std::span<const unsigned char> bytes;
};

// The front end as built into the program: constant data, looked up without
// allocating. Generated at build time from the built front-end folder.
struct AssetTable {
  uint64_t seed;
  std::span<const Asset> assets;   // sorted by key
  std::span<const int> slots;      // power-of-two sized; -1 for an empty slot
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" sources, sorted

  // The asset stored under exactly this key, if any.
  const Asset* get(std::string_view key) const;
};

const AssetTable& embedded_assets();

struct ServedAsset {
  const Asset* asset;
  std::string_view content_type;
};

// Resolves a request path the way the page relies on: "" and "/" give the index
// document, then the path itself, path + ".html", path + "/index.html", and
// finally the index document again for anything unknown.
ServedAsset serve_asset(const AssetTable& table, std::string_view request_path);

// The content type for a key's extension.
std::string_view content_type_for(std::string_view key);

}  // namespace bm::app::shell
