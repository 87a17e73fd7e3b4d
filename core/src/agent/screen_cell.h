// Cells, colours and pens of the terminal screen model.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bm::agent {

enum class ColorKind : uint8_t { Default = 0, Ansi = 1, Indexed = 2, Rgb = 3 };

// A pen colour. The payload is the palette index (Ansi, Indexed) or red | green << 8 |
// blue << 16 (Rgb), exactly the 24 bits a cell word carries above its low byte.
struct Color {
  ColorKind kind = ColorKind::Default;
  uint32_t payload = 0;

  static constexpr Color ansi(uint8_t i) { return {ColorKind::Ansi, i}; }
  static constexpr Color indexed(uint8_t i) { return {ColorKind::Indexed, i}; }
  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return {ColorKind::Rgb, uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16};
  }
  constexpr uint8_t index() const { return payload & 0xFF; }
  constexpr uint8_t red() const { return payload & 0xFF; }
  constexpr uint8_t green() const { return (payload >> 8) & 0xFF; }
  constexpr uint8_t blue() const { return (payload >> 16) & 0xFF; }
  constexpr bool operator==(const Color&) const = default;
};

namespace style {
inline constexpr uint8_t kBold = 1;
inline constexpr uint8_t kDim = 2;
inline constexpr uint8_t kItalic = 4;
inline constexpr uint8_t kUnderline = 8;
inline constexpr uint8_t kInverse = 16;
inline constexpr uint8_t kMask = 31;
}  // namespace style

struct Pen {
  Color fg;
  Color bg;
  uint8_t flags = 0;
  constexpr bool operator==(const Pen&) const = default;
};

// Three words so a row compares, copies and fills as plain memory:
// ch: 0 for the right half of a wide character, else a scalar or 0x80000000 | cluster id;
// fg: kind in bits 0-1, style in 2-6, payload in 8-31;
// bg: kind in bits 0-1, width (1, 2, or 0 for a continuation) in 2-7, payload in 8-31.
struct Cell {
  uint32_t ch;
  uint32_t fg;
  uint32_t bg;
  constexpr bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 12);

inline constexpr uint32_t kClusterBit = 0x80000000u;
inline constexpr Cell kBlankCell{32, 0, 4};

constexpr uint32_t color_word(Color c) { return static_cast<uint32_t>(c.kind) | (c.payload << 8); }
constexpr Color word_color(uint32_t word) {
  auto kind = static_cast<ColorKind>(word & 3);
  return {kind, kind == ColorKind::Default ? 0 : word >> 8};
}
constexpr uint32_t fg_word(Color fg, uint8_t flags) { return color_word(fg) | (uint32_t{flags} & style::kMask) << 2; }
constexpr uint32_t bg_word(Color bg, unsigned width) { return color_word(bg) | (width & 0x3F) << 2; }
constexpr unsigned cell_width(const Cell& c) { return (c.bg >> 2) & 0x3F; }
constexpr bool is_continuation(const Cell& c) { return cell_width(c) == 0; }
constexpr uint8_t cell_flags(const Cell& c) { return (c.fg >> 2) & style::kMask; }
constexpr Color cell_fg(const Cell& c) { return word_color(c.fg); }
constexpr Color cell_bg(const Cell& c) { return word_color(c.bg); }
constexpr Cell with_width(Cell c, unsigned width) { return {c.ch, c.fg, (c.bg & ~0xFCu) | (width & 0x3F) << 2}; }

// The cell an erase leaves: no style and no foreground, and the pen's background only
// when it is neither default nor inverted.
constexpr Cell erase_cell(const Pen& pen) {
  if (pen.bg.kind == ColorKind::Default || (pen.flags & style::kInverse)) return kBlankCell;
  return {32, 0, bg_word(pen.bg, 1)};
}

// Columns a code point takes: 0, 1 or 2.
unsigned char_width(uint32_t cp);

// Decodes one scalar from s at i, advancing i; U+FFFD for a malformed byte.
uint32_t next_scalar(std::string_view s, size_t& i);

}  // namespace bm::agent
