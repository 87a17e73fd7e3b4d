#pragma once
#include <cstdint>
#include <string_view>

namespace bm::app::shell {

// FNV-1a over the key, started from a seed the build picks so that every asset
// key falls into its own slot. Shared by the build tool and the lookup.
constexpr uint64_t asset_hash(uint64_t seed, std::string_view key) {
  uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 29;
  return h;
}

}  // namespace bm::app::shell
