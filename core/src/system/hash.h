// The tree's hashes: FNV-1a (32 and 64 bits), a fast stable hash for cache keys, file
// names and change fingerprints (not for anything an attacker may choose to collide),
// and SHA-256 for digests that must not collide.
#pragma once
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace bm::system {

inline constexpr std::uint32_t kFnv1a32Start = 0x811c9dc5u;
inline constexpr std::uint64_t kFnv1aStart = 0xcbf29ce484222325ull;

// The hash of the bytes, continued from `hash` (so pieces can be fed one after another).
constexpr std::uint32_t fnv1a32(std::string_view bytes, std::uint32_t hash = kFnv1a32Start) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x01000193u;
  return hash;
}

constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnv1aStart) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The hash as 16 lowercase hexadecimal characters.
inline std::string fnv1a64_hex(std::string_view bytes) { return fmt::format("{:016x}", fnv1a64(bytes)); }

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of the pieces one after another (as of their concatenation).
Sha256Digest sha256_digest(std::initializer_list<std::string_view> pieces);
inline Sha256Digest sha256_digest(std::string_view bytes) { return sha256_digest({bytes}); }
// Lowercase hexadecimal of the digest's first `bytes` bytes (all 32 by default).
std::string digest_hex(const Sha256Digest& digest, std::size_t bytes = 32);
// The 64 lowercase hexadecimal characters of SHA-256 of the bytes.
inline std::string sha256_hex(std::string_view bytes) { return digest_hex(sha256_digest(bytes)); }

}  // namespace bm::system
