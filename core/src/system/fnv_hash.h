// FNV-1a, 64 bits: a fast stable hash for cache keys and change fingerprints (not for
// anything an attacker may choose to collide).
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace bm::system {

inline constexpr std::uint64_t kFnv1aStart = 0xcbf29ce484222325ull;

// The hash of the bytes, continued from `hash` (so pieces can be fed one after another).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnv1aStart) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The hash as 16 lowercase hexadecimal characters.
inline std::string fnv1a64_hex(std::string_view bytes) { return fmt::format("{:016x}", fnv1a64(bytes)); }

}  // namespace bm::system
