/*
 * Fixes the packed form of a screen cell: how many columns a code point takes, where colour, style
 * and width sit in the cell's words, and how a character with marks shrinks to one number. That
 * number is a plain code point or, with kClusterBit set, an id that needs its ClusterTable to
 * become text again. A cluster grows by one code point per intern call, with the previous result
 * passed back in as the base.
 */
#include "agent/screen_cell.h"

#include <gtest/gtest.h>

#include "agent/screen_cluster.h"

namespace bm::agent {
namespace {

// Marks that sit on the character before take no cell, spacing marks one (as wcwidth gives
// them), conjoining Hangul vowels none; each regional indicator takes one, as tmux shows it.
TEST(CharWidth, FollowsTheGeneratedTable) {
  // Many values sit on both sides of a range's edge, such as 0x2FF and 0x300 or 0xD7A3 and 0xD7A4,
  // so a range that is off by one shows up.
  static const struct {
    uint32_t cp;
    unsigned width;
  } cases[] = {
      {'A', 1},     {0x85, 1},    {0xAD, 1},    {0x2FF, 1},   {0x300, 0},   {0x36F, 0},    {0x370, 1},   {0x5B8, 0},
      {0x5C1, 0},   {0x600, 1},   {0x93F, 1},   {0x94D, 0},   {0xE49, 0},   {0xE33, 1},    {0x200B, 0},  {0x200D, 0},
      {0x2010, 1},  {0xFE0F, 0},  {0x1F3FB, 0}, {0xE0100, 0}, {0x1100, 2},  {0x115F, 2},   {0x1160, 0},  {0xD7B0, 0},
      {0x231A, 2},  {0x23F0, 2},  {0x23F1, 1},  {0x2764, 1},  {0x2705, 2},  {0x2E80, 2},   {0x303F, 1},  {0x3041, 2},
      {0x4E00, 2},  {0xAC00, 2},  {0xD7A3, 2},  {0xD7A4, 1},  {0xFF01, 2},  {0xFF61, 1},   {0x1F004, 2}, {0x1F005, 1},
      {0x1F1E6, 1}, {0x1F600, 2}, {0x1F650, 1}, {0x1F680, 2}, {0x1F7EB, 2}, {0x1F7EC, 1},  {0x16FE4, 0}, {0x17000, 2},
      {0x187F7, 2}, {0x1B000, 2}, {0x1B150, 2}, {0x20000, 2}, {0x3FFFE, 1}, {0x10FFFF, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(char_width(c.cp), c.width) << std::hex << c.cp;
}

TEST(CellWords, EraseCellKeepsDefaultBackgroundUnderInverse) {
  Pen red_bg{Color{}, Color::ansi(1), 0};
  EXPECT_EQ(erase_cell(red_bg), (Cell{32, 0, bg_word(Color::ansi(1), 1)}));
  // The background is still red, but inverse makes the erased cell fully default.
  red_bg.flags = style::kInverse | style::kBold;
  EXPECT_EQ(erase_cell(red_bg), kBlankCell);
  EXPECT_EQ(erase_cell(Pen{Color::ansi(2), Color{}, style::kBold}), kBlankCell);
}

TEST(CellWords, PackColourKindPayloadStyleAndWidth) {
  Color rgb = Color::rgb(10, 20, 30);
  uint32_t fg = fg_word(rgb, style::kBold | style::kUnderline);
  // Kind in bits 0 and 1, style from bit 2, then one byte per channel: 3 + 36 gives 0x27, and the
  // whole word is 0x1E140A27.
  EXPECT_EQ(fg, 3u | (9u << 2) | (10u << 8) | (20u << 16) | (30u << 24));
  Cell c{'x', fg, bg_word(Color::indexed(200), 2)};
  EXPECT_EQ(cell_fg(c), rgb);
  EXPECT_EQ(cell_bg(c), Color::indexed(200));
  EXPECT_EQ(cell_width(c), 2u);
  EXPECT_FALSE(is_continuation(c));
  // Width 0 marks the right half of a wide character. Changing the width must leave the colour
  // bits alone.
  EXPECT_TRUE(is_continuation(with_width(c, 0)));
  EXPECT_EQ(cell_bg(with_width(c, 0)), Color::indexed(200));
}

std::string text_of(const ClusterTable& table, uint32_t ch) {
  std::string out;
  table.append_text(ch, out);
  return out;
}

TEST(ClusterTable, InternsEachDistinctClusterOnce) {
  ClusterTable table;
  uint32_t e = table.intern('e', 0x301);
  ASSERT_TRUE(e & kClusterBit);
  EXPECT_EQ(text_of(table, e), "e\xCC\x81");
  EXPECT_EQ(table.intern('e', 0x301), e);
  EXPECT_EQ(table.size(), 1u);
  // Extending a cluster adds a new entry; the shorter one stays valid for cells that still hold
  // it.
  uint32_t more = table.intern(e, 0x302);
  EXPECT_NE(more, e);
  EXPECT_EQ(text_of(table, more), "e\xCC\x81\xCC\x82");
  EXPECT_EQ(table.size(), 2u);
}

TEST(ClusterTable, SingleScalarStaysPlain) {
  ClusterTable table;
  // A base of 0 means there is no character yet, so the result needs no entry.
  EXPECT_EQ(table.intern(0, 'a'), uint32_t{'a'});
  EXPECT_EQ(table.size(), 0u);
}

TEST(ClusterTable, DropsCodePointThatPassesThirtyTwoBytes) {
  ClusterTable table;
  uint32_t ch = 'a';
  for (int i = 0; i < 15; ++i) ch = table.intern(ch, 0x301);  // 1 + 15 * 2 = 31 bytes
  std::string before = text_of(table, ch);
  ASSERT_EQ(before.size(), 31u);
  // Another mark would make 33 bytes, so it is dropped and the same id comes back.
  EXPECT_EQ(table.intern(ch, 0x301), ch);
  EXPECT_EQ(text_of(table, ch), before);
}

TEST(ClusterTable, FullTableKeepsOnlyTheBaseCharacter) {
  ClusterTable table;
  // The bases differ, so each call takes one entry until the table is full.
  for (uint32_t i = 0; i < ClusterTable::kMaxEntries; ++i) ASSERT_TRUE(table.intern(0x4E00 + i, 0x301) & kClusterBit);
  EXPECT_EQ(table.size(), ClusterTable::kMaxEntries);
  EXPECT_EQ(table.intern('q', 0x301), uint32_t{'q'});
  // Known clusters are still found.
  EXPECT_EQ(text_of(table, table.intern(0x4E00, 0x301)), "\xE4\xB8\x80\xCC\x81");
  EXPECT_EQ(table.size(), ClusterTable::kMaxEntries);
}

TEST(ClusterTable, UnknownIdHasNoText) {
  ClusterTable table;
  EXPECT_EQ(text_of(table, kClusterBit | 5), "");
  EXPECT_EQ(text_of(table, 0), "");
  // A surrogate has no UTF-8 form, so nothing is appended.
  EXPECT_EQ(text_of(table, 0xD800), "");
}

}  // namespace
}  // namespace bm::agent
