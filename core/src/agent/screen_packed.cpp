/*
 * Turns rows of cells into bytes and back. pack_row drops trailing blanks, gathers cells of equal
 * colours and style into runs, and appends a table length, the run table and the UTF-8 text.
 * RunReader walks that form, and unpack_row lays the text out again by character width and cluster
 * rules. pack_grid and unpack_grid do the same row by row, with offsets into one shared string.
 * The caller lends the scratch buffers, whose contents carry no meaning from one row to the next.
 */
#include "agent/screen_packed.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "agent/screen_cluster.h"

namespace bm::agent {
namespace {

// The most text a row keeps. At 32 bytes a cell, 2047 cells come to 65504 bytes and cannot reach
// it.
constexpr size_t kMaxRowText = 65535;

// Seven bits to a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
void put_leb128(std::string& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(0x80 | (v & 0x7F)));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The number of bytes follows from the colour kind: none for the default, three for RGB, one for
// the others. RunReader::next counts on the same rule, as no length is stored.
void put_payload(std::string& out, uint32_t word) {
  auto kind = static_cast<ColorKind>(word & 3);
  if (kind == ColorKind::Default) return;
  out.push_back(static_cast<char>((word >> 8) & 0xFF));
  if (kind == ColorKind::Rgb) {
    out.push_back(static_cast<char>((word >> 16) & 0xFF));
    out.push_back(static_cast<char>((word >> 24) & 0xFF));
  }
}

}  // namespace

// Swapping with an empty temporary gives the memory back, which clear() would not do.
void PackScratch::release() {
  std::vector<Run>().swap(runs);
  std::string().swap(text);
  std::string().swap(cluster);
}

namespace {

// Writes the UTF-8 of a scalar value at `at` (room for 4 bytes); the count written,
// 0 for 0, surrogates and values past U+10FFFF.
size_t put_utf8(char* at, uint32_t cp) {
  if (cp < 0x80) {
    if (cp == 0) return 0;
    at[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    at[0] = static_cast<char>(0xC0 | cp >> 6);
    at[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
    at[0] = static_cast<char>(0xE0 | cp >> 12);
    at[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    at[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp > 0x10FFFF) return 0;
  at[0] = static_cast<char>(0xF0 | cp >> 18);
  at[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  at[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  at[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Whether eight cells are all the blank cell, without a branch per cell.
bool all_blank8(const Cell* cells) {
  uint32_t differ = 0;
  for (int k = 0; k < 8; ++k)
    differ |= (cells[k].ch ^ kBlankCell.ch) | (cells[k].fg ^ kBlankCell.fg) | (cells[k].bg ^ kBlankCell.bg);
  return differ == 0;
}

}  // namespace

void pack_row(const Cell* cells, size_t n, std::string& out, PackScratch& scratch) {
  auto& runs = scratch.runs;
  auto& text = scratch.text;
  runs.clear();
  size_t last = n;
  // Trailing blanks, eight cells to a test while they last.
  while (last >= 8 && all_blank8(cells + last - 8)) last -= 8;
  while (last > 0 && cells[last - 1] == kBlankCell) --last;
  // The text is written straight into a buffer kept at 4 bytes a remaining cell, the
  // most a scalar takes; only a cluster needs it grown.
  if (text.size() < last * 4) text.resize(last * 4);
  char* buffer = text.data();
  size_t length = 0;
  bool open = false;
  // The open run's words as the table stores them, with the width bits masked out; the raw words
  // below may differ between cells of one run.
  uint32_t run_fg = 0, run_bg = 0;
  // The words of the last cell taken into the open run: a cell with the very same
  // words and a plain ASCII character joins it without further work.
  uint32_t same_fg = 0, same_bg = 0;
  // A cell's text is at most a cluster's 32 bytes, so short rows can never reach the cut.
  bool uncut = last * 32 <= kMaxRowText;
  for (size_t i = 0; i < last;) {
    if (uncut && open) {
      // The plain run goes on: its bytes are copied with nothing else to decide.
      // The two colour words side by side, compared as one.
      uint64_t words;
      // The eight bytes copied from fg onwards take in bg too, so the two words must stay next to
      // each other in Cell.
      const Cell same{0, same_fg, same_bg};
      std::memcpy(&words, reinterpret_cast<const char*>(&same) + offsetof(Cell, fg), sizeof words);
      auto plain = [&](size_t k) {
        uint64_t next;
        std::memcpy(&next, reinterpret_cast<const char*>(cells + k) + offsetof(Cell, fg), sizeof next);
        // One unsigned comparison covers both ends: 0 wraps round to the largest value and fails,
        // 1 to 0x7F pass, 0x80 fails.
        return next == words && cells[k].ch - 1 < 0x7F;
      };
      size_t k = i;
      char* to = buffer + length;
      // Four cells to a test while the run lasts, then one at a time.
      for (; k + 4 <= last && plain(k) & plain(k + 1) & plain(k + 2) & plain(k + 3); k += 4) {
        to[0] = static_cast<char>(cells[k].ch);
        to[1] = static_cast<char>(cells[k + 1].ch);
        to[2] = static_cast<char>(cells[k + 2].ch);
        to[3] = static_cast<char>(cells[k + 3].ch);
        to += 4;
      }
      for (; k < last && plain(k); ++k) *to++ = static_cast<char>(cells[k].ch);
      length += k - i;
      i = k;
      // Without this the line below would read a cell past the trimmed end.
      if (i == last) break;
    }
    const Cell& c = cells[i++];
    // The second half of a wide character has no text; unpacking recreates it from the character's
    // width.
    if (is_continuation(c)) continue;
    // Where this cell's text starts: the end of the previous run if a new one opens, and the point
    // to go back to if the text grows too long.
    size_t before = length;
    if (!(c.ch & kClusterBit)) {
      length += put_utf8(buffer + length, c.ch);
    } else {
      scratch.cluster.clear();
      cell_text(c.ch, scratch.cluster);
      // Room for the cluster and 4 bytes for each cell still to come. The resize may move the
      // storage, so buffer has to be fetched again.
      size_t need = length + scratch.cluster.size() + (last - i + 1) * 4;
      if (text.size() < need) {
        text.resize(need);
        buffer = text.data();
      }
      std::memcpy(buffer + length, scratch.cluster.data(), scratch.cluster.size());
      length += scratch.cluster.size();
    }
    if (length > kMaxRowText) {
      length = before;
      break;
    }
    // Cells that look the same must give equal words, or they would split into needless runs. A
    // default colour therefore loses its payload, and the width bits are cleared.
    uint32_t fg = (c.fg & 3) == 0 ? c.fg & 0x7C : c.fg & 0xFFFFFF7F;
    uint32_t bg = (c.bg & 3) == 0 ? 0 : c.bg & 0xFFFFFF03;
    same_fg = c.fg;
    same_bg = c.bg;
    if (open && fg == run_fg && bg == run_bg) continue;
    // A run ends where the next one's first cell begins.
    if (open) runs.back().end = static_cast<uint32_t>(before);
    runs.push_back({0, fg, bg});
    run_fg = fg;
    run_bg = bg;
    open = true;
  }
  if (open) runs.back().end = static_cast<uint32_t>(length);
  // A row in plain default style is stored without a table, which RunReader takes as one default
  // run.
  if (runs.size() == 1 && runs[0].fg == 0 && runs[0].bg == 0) runs.clear();

  // The two length bytes are reserved now and filled in once the table is written. The text abcd
  // with cd in bold packs as 05 00, then 02 00 for the first run, 04 10 and a style byte for the
  // second, then abcd.
  size_t head = out.size();
  out.append(2, '\0');
  for (const auto& run : runs) {
    put_leb128(out, run.end);
    uint8_t flags = (run.fg >> 2) & style::kMask;
    // Bits 0 and 1 hold the foreground kind, bits 2 and 3 the background kind, and bit 4 says that
    // a style byte follows the payloads.
    out.push_back(static_cast<char>((run.fg & 3) | (run.bg & 3) << 2 | (flags ? 0x10 : 0)));
    put_payload(out, run.fg);
    put_payload(out, run.bg);
    if (flags) out.push_back(static_cast<char>(flags));
  }
  size_t table = out.size() - head - 2;
  out[head] = static_cast<char>(table & 0xFF);
  out[head + 1] = static_cast<char>((table >> 8) & 0xFF);
  out.append(buffer, length);
}

RunReader::RunReader(std::string_view packed) {
  if (packed.size() < 2) return;
  size_t r = static_cast<uint8_t>(packed[0]) | static_cast<uint8_t>(packed[1]) << 8;
  // A table length larger than the bytes present is cut down to them; input under two bytes leaves
  // the reader empty, and next() then returns false at once.
  r = std::min(r, packed.size() - 2);
  m_table = packed.substr(2, r);
  m_text = packed.substr(2 + r);
  m_plain = m_table.empty();
}

bool RunReader::next(PackedRun& run) {
  if (m_plain) {
    m_plain = false;
    if (m_text.empty()) return false;
    run = {Pen{}, m_text};
    m_start = m_text.size();
    return true;
  }
  auto byte = [&](uint8_t& v) {
    if (m_pos >= m_table.size()) return false;
    v = static_cast<uint8_t>(m_table[m_pos++]);
    return true;
  };
  uint32_t end = 0;
  uint8_t b = 0;
  for (unsigned shift = 0;; shift += 7) {
    // A run end takes at most five bytes, at shifts 0 to 28; a sixth ends the walk, as does a
    // table that stops midway.
    if (!byte(b) || shift > 28) return false;
    end |= uint32_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) break;
  }
  uint8_t kinds = 0;
  if (!byte(kinds)) return false;
  auto color = [&](unsigned kind, Color& c) {
    c = {static_cast<ColorKind>(kind), 0};
    if (kind == 0) return true;
    uint8_t v[3] = {0, 0, 0};
    if (!byte(v[0])) return false;
    if (kind == 3 && !(byte(v[1]) && byte(v[2]))) return false;
    c.payload = uint32_t{v[0]} | uint32_t{v[1]} << 8 | uint32_t{v[2]} << 16;
    return true;
  };
  Pen pen;
  if (!color(kinds & 3, pen.fg) || !color((kinds >> 2) & 3, pen.bg)) return false;
  if ((kinds & 0x10) && !byte(pen.flags)) return false;
  pen.flags &= style::kMask;
  size_t start = std::min<size_t>(m_start, m_text.size());
  // The table stores just the ends, so a run starts where the last one stopped. An end before that
  // point gives an empty run, and one past the text is cut to it.
  size_t stop = std::clamp<size_t>(end, start, m_text.size());
  run = {pen, m_text.substr(start, stop - start)};
  m_start = stop;
  return true;
}

// Follows the same rules as Screen::put_char for widths, joiners and the emoji selector, so a
// change to one needs the other, or rows would come back different from what was packed.
void unpack_row(std::string_view packed, size_t n, Cell* out) {
  size_t count = 0;
  bool join = false;
  // Needs count to be at least 1, which both callers check first, because count - 1 would wrap
  // round.
  auto target = [&] {
    size_t t = count - 1;
    if (is_continuation(out[t]) && count >= 2) --t;
    return t;
  };
  RunReader reader(packed);
  PackedRun run;
  while (reader.next(run)) {
    uint32_t fg = fg_word(run.pen.fg, run.pen.flags);
    for (size_t i = 0; i < run.text.size();) {
      uint32_t cp = next_scalar(run.text, i);
      unsigned w = char_width(cp);
      if (w == 0) {
        if (count == 0) continue;
        size_t t = target();
        out[t].ch = intern_cluster(out[t].ch, cp);
        if (cp == 0x200D) join = true;
        if (cp == 0xFE0F && cell_width(out[t]) == 1 && count < n) {
          out[t] = with_width(out[t], 2);
          out[count++] = {0, fg, bg_word(run.pen.bg, 0)};
        }
        continue;
      }
      if (join && count > 0) {
        size_t t = target();
        out[t].ch = intern_cluster(out[t].ch, cp);
        join = false;
        continue;
      }
      if (count + w > n) break;
      out[count++] = {cp, fg, bg_word(run.pen.bg, w)};
      if (w == 2) out[count++] = {0, fg, bg_word(run.pen.bg, 0)};
    }
  }
  // Puts back the trailing blanks that pack_row left out.
  std::fill(out + count, out + n, kBlankCell);
}

std::vector<Cell> unpack_row(std::string_view packed, size_t n) {
  std::vector<Cell> cells(n);
  unpack_row(packed, n, cells.data());
  return cells;
}

PackedRows pack_grid(const Cell* grid, size_t rows, size_t cols, PackScratch& scratch) {
  PackedRows packed;
  packed.rows.reserve(rows);
  for (size_t y = 0; y < rows; ++y) {
    // Taken before pack_row appends, so it marks the row's first byte.
    auto offset = static_cast<uint32_t>(packed.bytes.size());
    pack_row(grid + y * cols, cols, packed.bytes, scratch);
    packed.rows.emplace_back(offset, static_cast<uint32_t>(packed.bytes.size() - offset));
  }
  // The result is kept for as long as the screen is dormant or stashed, so the slack left by
  // growth is given back.
  packed.bytes.shrink_to_fit();
  return packed;
}

void unpack_grid(const PackedRows& packed, Cell* grid, size_t rows, size_t cols) {
  for (size_t y = 0; y < rows; ++y) {
    if (y < packed.count())
      unpack_row(packed.row(y), cols, grid + y * cols);
    else
      std::fill(grid + y * cols, grid + (y + 1) * cols, kBlankCell);
  }
}

}  // namespace bm::agent
