/*
 * Packs a byte string into tokens and rebuilds it. compress_block scans forward with a hash table
 * of earlier positions, passes the bytes between matches to emit_literals and writes a match as
 * three bytes; decompress_block reads the tokens in order and copies matches out of what it has
 * already produced. The two share no state, just the token layout, so a change to that layout has
 * to reach both.
 */
#include "agent/screen_compress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace bm::agent {
namespace {

constexpr size_t kMinMatch = 4;
// The token has seven bits for the length beyond kMinMatch: 4 + 127 = 131.
constexpr size_t kMaxMatch = 131;
constexpr size_t kMaxDistance = 65536;
constexpr size_t kMaxLiteral = 128;

uint32_t load32(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return uint32_t{static_cast<uint8_t>(s[i + k])}; };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// How far the bytes at p and at i agree, from the 4 known to the longest match, eight
// bytes to a comparison while they can.
size_t extend_match(std::string_view input, size_t p, size_t i) {
  size_t len = kMinMatch;
  size_t limit = std::min(kMaxMatch, input.size() - i);
  while (len + 8 <= limit) {
    uint64_t a, b;
    std::memcpy(&a, input.data() + p + len, 8);
    std::memcpy(&b, input.data() + i + len, 8);
    if (a != b) {
      uint64_t differ = a ^ b;
      // The first differing byte in memory holds the low bits on a little-endian machine and the
      // high bits on a big-endian one. With 19 equal bits, 19 / 8 gives 2 more matching bytes.
      int bits = std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
      return len + static_cast<size_t>(bits / 8);
    }
    len += 8;
  }
  while (len < limit && input[p + len] == input[i + len]) ++len;
  return len;
}

void emit_literals(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), kMaxLiteral);
    out.push_back(static_cast<char>(n - 1));
    out.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

}  // namespace

std::string compress_block(std::string_view input) {
  std::string out;
  if (input.empty()) return out;
  out.reserve(input.size() / 2 + 16);
  constexpr uint32_t kEmpty = UINT32_MAX;
  std::array<uint32_t, 1024> table;
  table.fill(kEmpty);
  size_t anchor = 0;
  size_t i = 0;
  while (i + kMinMatch <= input.size()) {
    uint32_t word = load32(input, i);
    uint32_t slot = (word * 0x9E3779B1u) >> 22;
    uint32_t p = table[slot];
    table[slot] = static_cast<uint32_t>(i);
    // A slot may hold a position with other bytes that hash alike, so the four bytes are compared
    // before it counts as a match.
    if (p == kEmpty || i - p > kMaxDistance || load32(input, p) != word) {
      ++i;
      continue;
    }
    size_t len = extend_match(input, p, i);
    emit_literals(out, input.substr(anchor, i - anchor));
    // Stored less one so that the largest distance fits two bytes: 1 becomes 0 and 65536 becomes
    // 0xFFFF.
    size_t d = i - p - 1;
    out.push_back(static_cast<char>(0x80 | (len - kMinMatch)));
    out.push_back(static_cast<char>(d & 0xFF));
    out.push_back(static_cast<char>(d >> 8));
    i += len;
    anchor = i;
  }
  emit_literals(out, input.substr(anchor));
  return out;
}

std::string decompress_block(std::string_view input) {
  std::string out;
  out.reserve(input.size() * 3);
  size_t i = 0;
  while (i < input.size()) {
    auto token = static_cast<uint8_t>(input[i]);
    if (token < 0x80) {
      size_t n = size_t{token} + 1;
      if (i + 1 + n > input.size()) break;
      out.append(input.substr(i + 1, n));
      i += 1 + n;
      continue;
    }
    if (i + 3 > input.size()) break;
    size_t len = (token & 0x7F) + kMinMatch;
    size_t back = (static_cast<uint8_t>(input[i + 1]) | static_cast<uint8_t>(input[i + 2]) << 8) + size_t{1};
    if (back > out.size()) break;
    size_t from = out.size() - back;
    // The source may run into bytes this loop is still appending: with back 1 and len 5 the last
    // byte is repeated five times, which a block copy could not do.
    for (size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
    i += 3;
  }
  return out;
}

}  // namespace bm::agent
