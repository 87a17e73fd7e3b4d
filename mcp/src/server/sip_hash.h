/*
 * Computes a keyed 64-bit hash of bytes fed in pieces: write packs them into little-endian words
 * and mixes in each full one, and finish closes a copy of the state.
 */
#pragma once
#include <cstddef>
#include <cstdint>

namespace bm::mcp {

// SipHash-1-3: one compression round per block, three finalisation rounds.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ULL), v1(k1 ^ 0x646f72616e646f6dULL), v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

  void write(const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      // The shift follows the running length, not i, so "ab" then "c" hashes like "abc" in one
      // call.
      tail |= static_cast<std::uint64_t>(bytes[i]) << (8 * (length % 8));
      ++length;
      if (length % 8 == 0) {
        compress(tail);
        tail = 0;
      }
    }
  }
  template <typename T>
  void write_le(T value) {
    unsigned char bytes[sizeof(T)];
    // Shifting the value gives the same bytes on hosts of either byte order.
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write(bytes, sizeof bytes);
  }

  std::uint64_t finish() const {
    SipHash13 s = *this;
    // At most seven bytes wait in the tail, so the length byte on top never overlaps them.
    std::uint64_t b = (static_cast<std::uint64_t>(length & 0xff) << 56) | s.tail;
    s.compress(b);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t v0, v1, v2, v3;
  std::uint64_t tail = 0;
  std::uint64_t length = 0;
};

}  // namespace bm::mcp
