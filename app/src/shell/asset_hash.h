#pragma once
#include <cstdint>
#include <string_view>

#include "system/hash.h"

namespace bm::app::shell {

// FNV-1a over the key, started from a seed the build picks so that every asset
// key falls into its own slot. Shared by the build tool and the lookup.
constexpr uint64_t asset_hash(uint64_t seed, std::string_view key) {
  uint64_t h = system::fnv1a64(key, system::kFnv1aStart ^ (seed * 0x9e3779b97f4a7c15ull));
  return h ^ (h >> 29);
}

}  // namespace bm::app::shell
