/*
 * Measures and decodes single code points for the terminal screen: column width comes from range
 * tables, and UTF-8 is read one scalar at a time.
 */
#include "agent/screen_cell.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "agent/char_width_table.h"

namespace bm::agent {
namespace {

template <size_t N>
bool in_ranges(const widths::Range (&ranges)[N], uint32_t cp) {
  // Needs sorted, separate ranges: only the last one starting at or before cp can hold it.
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](uint32_t v, const widths::Range& r) { return v < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

}  // namespace

unsigned char_width(uint32_t cp) {
  if (cp < 0x0300) return 1;
  // CJK ideographs and Hangul syllables, the commonest wide text, without a search.
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3)) return 2;
  if (in_ranges(widths::kZeroWidth, cp)) return 0;
  return in_ranges(widths::kWide, cp) ? 2 : 1;
}

// Needs i < s.size(). After a bad sequence, i rests on the first byte not accepted, so decoding
// resumes there.
uint32_t next_scalar(std::string_view s, size_t& i) {
  auto b = static_cast<uint8_t>(s[i++]);
  if (b < 0x80) return b;
  unsigned len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len - 1 > s.size()) return 0xFFFD;
  uint32_t cp = b & (0x7F >> len);
  for (unsigned k = 1; k < len; ++k) {
    auto c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (c & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace bm::agent
