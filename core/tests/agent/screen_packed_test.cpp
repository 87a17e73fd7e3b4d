/*
 * Checks how rows of terminal cells are stored once they leave the screen: packed into a short
 * byte string, gathered into blocks, compressed, and brought back as cells. The helpers turn text
 * into cells and cells into packed bytes, and the tests compare either the exact bytes, which pins
 * the stored format, or the cells after a round trip. The scrollback tests follow a row from the
 * hot rows into a block of 64 lines, then out again by visiting or by taking back. The packed form
 * does not carry the row's width, so whoever unpacks it has to supply one.
 */
#include "agent/screen_packed.h"

#include <gtest/gtest.h>

#include <random>

#include "agent/screen_compress.h"
#include "agent/screen_scrollback.h"
#include "screen_test_util.h"

namespace bm::agent {
namespace {

using testing::cells_text;

// Takes ints so that values such as 0xFF can be listed without a narrowing error, and appends them
// one at a time so that zero bytes stay in the string.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Lays text out from column 0 in one pen. Cells after the text are kBlankCell, not blanks in that
// pen, so packing can drop them. A double-width character takes a lead cell of width 2 and a
// continuation cell with code point 0 and width 0; it must start before the last column.
std::vector<Cell> row_of(std::string_view text, Pen pen, size_t n) {
  std::vector<Cell> cells(n, kBlankCell);
  size_t x = 0;
  // No increment here: next_scalar moves i past the bytes it decoded.
  for (size_t i = 0; i < text.size() && x < n;) {
    uint32_t cp = next_scalar(text, i);
    unsigned w = char_width(cp);
    cells[x] = {cp, fg_word(pen.fg, pen.flags), bg_word(pen.bg, w)};
    if (w == 2) cells[x + 1] = {0, fg_word(pen.fg, pen.flags), bg_word(pen.bg, 0)};
    x += w;
  }
  return cells;
}

std::string pack(const std::vector<Cell>& cells) {
  PackScratch scratch;
  std::string out;
  pack_row(cells.data(), cells.size(), out, scratch);
  return out;
}

// The leading 4, 0 counts the four table bytes that stand before the text. The eight blank cells
// after "ab" take no bytes, and unpacking to width 10 puts them back.
TEST(PackRow, WritesRunTableAndText) {
  Pen bold_red{Color::ansi(1), Color{}, style::kBold};
  auto row = row_of("ab", bold_red, 10);
  EXPECT_EQ(pack(row), bytes({0x04, 0x00, 0x02, 0x11, 0x01, 0x01, 'a', 'b'}));
  auto back = unpack_row(pack(row), 10);
  EXPECT_EQ(back, row);
  EXPECT_EQ(cell_flags(back[1]), style::kBold);
  EXPECT_EQ(back[2], kBlankCell);
}

// Text in default colours needs no table, so its size is zero and only the characters follow; a
// fully blank row shrinks to the two size bytes.
TEST(PackRow, PlainRowHasNoRuns) {
  EXPECT_EQ(pack(row_of("hello", Pen{}, 20)), bytes({0, 0, 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(pack(std::vector<Cell>(20, kBlankCell)), bytes({0, 0}));
}

// A space with a background colour is visible, so it differs from a blank and must be kept. Of the
// six cells the three blue ones are stored and the three real blanks dropped.
TEST(PackRow, ColouredSpacesAreNotTrailingBlanks) {
  std::vector<Cell> row(6, kBlankCell);
  for (int i = 0; i < 3; ++i) row[i] = {32, 0, bg_word(Color::ansi(4), 1)};
  std::string packed = pack(row);
  EXPECT_EQ(packed, bytes({0x03, 0x00, 0x03, 0x04, 0x04, ' ', ' ', ' '}));
  EXPECT_EQ(unpack_row(packed, 6), row);
}

// The pieces occupy cells 0-1, 2-3 and 5, which leaves a default blank at cell 4 between two
// coloured runs as well as blanks at the end.
TEST(PackRow, RoundTripsEveryColourKindAndStyleChange) {
  std::vector<Cell> row(12, kBlankCell);
  auto a = row_of("ab", Pen{Color::rgb(1, 2, 3), Color::indexed(200), style::kItalic}, 2);
  auto b = row_of("\xE4\xB8\x80", Pen{Color{}, Color::rgb(250, 0, 9), 0}, 2);
  auto c = row_of("z", Pen{Color::ansi(12), Color{}, style::kInverse | style::kDim}, 1);
  std::copy(a.begin(), a.end(), row.begin());
  std::copy(b.begin(), b.end(), row.begin() + 2);
  std::copy(c.begin(), c.end(), row.begin() + 5);
  EXPECT_EQ(unpack_row(pack(row), 12), row);
}

// The colour kind decides, not the raw word: comparing words would give this cell a run of its own
// although it looks like plain text.
TEST(PackRow, PayloadOfDefaultColoursIsIgnored) {
  auto row = row_of("x", Pen{}, 4);
  row[0].fg |= 0x1200;  // stray payload on a default colour
  EXPECT_EQ(pack(row), bytes({0, 0, 'x'}));
}

// The wide character needs cells 8 and 9, but a width of 9 ends at cell 8. It is dropped whole,
// since half of it would be a lead cell without its continuation.
TEST(UnpackRow, WideCharacterThatNoLongerFitsIsLost) {
  auto row = row_of("abcdefgh\xE4\xB8\x80", Pen{}, 12);
  auto cut = unpack_row(pack(row), 9);
  EXPECT_EQ(cells_text(cut), "abcdefgh");
  EXPECT_EQ(cut[8], kBlankCell);

  // The next run still gets its chance at cell 8.
  auto wide = row_of("abcdefgh\xE4\xB8\x80", Pen{}, 12);
  auto tail = row_of("z", Pen{Color::ansi(2), Color{}, 0}, 1);
  // Cell 10 follows the wide character's two cells, and its own colour puts z in a new run.
  // Skipping the wide character does not use up cell 8, so z lands there.
  wide[10] = tail[0];
  auto cut2 = unpack_row(pack(wide), 9);
  EXPECT_EQ(cells_text(cut2), "abcdefghz");
  EXPECT_EQ(cell_fg(cut2[8]), Color::ansi(2));
}

// A cluster keeps several code points in one cell under an interned id. The cells compare equal
// only if unpacking interns the same sequence to the same id and arrives at the same width, 2 for
// the heart with U+FE0F.
TEST(UnpackRow, RebuildsClustersAndEmojiPresentation) {
  std::vector<Cell> row(8, kBlankCell);
  row[0] = {intern_cluster('e', 0x301), 0, 4};
  uint32_t heart = intern_cluster(0x2764, 0xFE0F);
  row[1] = {heart, 0, bg_word(Color{}, 2)};
  row[2] = {0, 0, 0};
  // Clusters grow by one code point per call, so the joined pair takes two nested calls.
  uint32_t family = intern_cluster(intern_cluster(0x1F468, 0x200D), 0x1F469);
  row[3] = {family, 0, bg_word(Color{}, 2)};
  row[4] = {0, 0, 0};
  row[5] = {'k', 0, 4};
  EXPECT_EQ(unpack_row(pack(row), 8), row);
}

TEST(PackedRows, GridRoundTripAndMissingRowsBlank) {
  PackScratch scratch;
  std::vector<Cell> grid(3 * 4, kBlankCell);
  auto r0 = row_of("abc", Pen{Color::ansi(3), Color{}, 0}, 4);
  std::copy(r0.begin(), r0.end(), grid.begin());
  // Index 9 is row 2, column 1 of a grid four wide, so row 1 stays blank and still has to count as
  // a row.
  grid[9] = {'q', 0, 4};
  PackedRows packed = pack_grid(grid.data(), 3, 4, scratch);
  ASSERT_EQ(packed.count(), 3u);
  // Filled with '#' so that a cell unpack_grid fails to write shows up; the fourth row has no
  // packed data and must come out blank.
  std::vector<Cell> back(4 * 4, Cell{'#', 0, 4});
  unpack_grid(packed, back.data(), 4, 4);
  std::vector<Cell> want = grid;
  want.resize(16, kBlankCell);
  EXPECT_EQ(back, want);
}

// A match may reach back fewer bytes than it copies, so it reads bytes it has just written.
// Decompression therefore has to copy front to back.
TEST(CompressBlock, RepeatedByteUsesOverlappingMatches) {
  std::string input(200, 'a');
  std::string packed = compress_block(input);
  EXPECT_EQ(packed, bytes({0x00, 0x61, 0xFF, 0x00, 0x00, 0xC0, 0x82, 0x00}));
  EXPECT_EQ(decompress_block(packed), input);
}

TEST(CompressBlock, RoundTripsAssortedInputs) {
  // A fixed seed keeps the inputs the same on each run.
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  inputs.emplace_back("");
  inputs.emplace_back("abcdabcdabcdabcd");
  inputs.push_back(std::string(129, 'x'));
  inputs.back() += 'y';
  // Text from 11 symbols repeats often, while random bytes hardly do. 70000 and 140000 are more
  // than a two-byte number can hold.
  for (int n : {100, 5000, 70000, 140000}) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>("abcd efgh\x1b\x01"[rng() % 11]));
    inputs.push_back(s);
    std::string random(n, '\0');
    for (auto& ch : random) ch = static_cast<char>(rng());
    inputs.push_back(random);
  }
  for (const auto& in : inputs) EXPECT_EQ(decompress_block(compress_block(in)), in) << in.size();
  EXPECT_EQ(compress_block(""), "");
}

// Damaged input ends the output at the last complete token: a literal run with too few bytes adds
// nothing, a match reaching back before the start is refused, and so is one whose distance is cut
// short.
TEST(DecompressBlock, StopsQuietlyOnTruncatedOrBadTokens) {
  EXPECT_EQ(decompress_block(bytes({0x03, 'a', 'b'})), "");
  EXPECT_EQ(decompress_block(bytes({0x00, 'a', 0x80, 0x05, 0x00})), "a");
  EXPECT_EQ(decompress_block(bytes({0x01, 'a', 'b', 0x80, 0x01})), "ab");
}

class ScrollbackTest : public ::testing::Test {
 protected:
  void push(const std::string& text) {
    auto row = row_of(text, Pen{}, 20);
    sb.push_row(row.data(), row.size());
  }
  // Oldest line first, unpacked at the same 20 columns that push uses.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    sb.for_each_line([&](std::string_view packed) { out.push_back(cells_text(unpack_row(packed, 20))); });
    return out;
  }
  // The range excludes `to`, so consecutive calls can share a bound.
  void push_numbered(int from, int to) {
    for (int i = from; i < to; ++i) push("line" + std::to_string(i));
  }
  Scrollback sb;
};

TEST_F(ScrollbackTest, SixtyFourthLineSealsABlock) {
  push_numbered(0, 63);
  EXPECT_EQ(sb.hot_count(), 63u);
  EXPECT_TRUE(sb.blocks().empty());
  push_numbered(63, 64);
  EXPECT_EQ(sb.hot_count(), 0u);
  ASSERT_EQ(sb.blocks().size(), 1u);
  EXPECT_EQ(sb.blocks()[0].lines, 64);
  auto all = lines();
  ASSERT_EQ(all.size(), 64u);
  EXPECT_EQ(all.front(), "line0");
  EXPECT_EQ(all.back(), "line63");
}

// 2000 lines are 31 blocks of 64 plus 16 hot rows. One more line only raises the front block's
// dropped count; after 64 such lines that block goes, just as another has been sealed.
TEST_F(ScrollbackTest, KeepsTheNewestTwoThousandLines) {
  push_numbered(0, 2000);
  EXPECT_EQ(sb.lines(), 2000u);
  EXPECT_EQ(sb.blocks().front().dropped, 0);
  push_numbered(2000, 2001);
  EXPECT_EQ(sb.lines(), 2000u);
  EXPECT_EQ(sb.blocks().front().dropped, 1);
  EXPECT_EQ(lines().front(), "line1");
  size_t blocks = sb.blocks().size();
  push_numbered(2001, 2064);
  EXPECT_EQ(sb.blocks().size(), blocks) << "the sealed 64 lines replace the dropped block";
  EXPECT_EQ(sb.blocks().front().dropped, 0);
  auto all = lines();
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front(), "line64");
  EXPECT_EQ(all.back(), "line2063");
}

// A full block takes no more lines, so the ten extra ones get a block of their own. A block of 50
// has room, so the next ten join it and make 60.
TEST_F(ScrollbackTest, SealingMergesOnlyIntoAPartialUndroppedBlock) {
  push_numbered(0, 64);
  push_numbered(64, 74);
  sb.seal_hot_rows();
  ASSERT_EQ(sb.blocks().size(), 2u);
  EXPECT_EQ(sb.blocks()[1].lines, 10);

  Scrollback partial;
  for (int i = 0; i < 50; ++i) {
    auto row = row_of("p" + std::to_string(i), Pen{}, 20);
    partial.push_row(row.data(), row.size());
  }
  partial.seal_hot_rows();
  for (int i = 50; i < 60; ++i) {
    auto row = row_of("p" + std::to_string(i), Pen{}, 20);
    partial.push_row(row.data(), row.size());
  }
  partial.seal_hot_rows();
  ASSERT_EQ(partial.blocks().size(), 1u);
  EXPECT_EQ(partial.blocks()[0].lines, 60);
  EXPECT_EQ(partial.compressed_count(), 60u);
}

// During output blocks wait uncompressed (most leave the history unread); a pause, or
// more uncompressed history than the bound, compresses them without changing a line.
TEST_F(ScrollbackTest, BlocksAreCompressedWhenOutputPausesOrTheirBytesPassTheBound) {
  push_numbered(0, 64 * 3 + 10);
  ASSERT_EQ(sb.blocks().size(), 3u);
  for (const auto& block : sb.blocks()) EXPECT_TRUE(block.raw);
  auto before = lines();
  sb.seal_hot_rows();
  ASSERT_EQ(sb.blocks().size(), 4u);
  EXPECT_TRUE(sb.blocks().back().raw);
  sb.compress_all();
  for (const auto& block : sb.blocks()) {
    EXPECT_FALSE(block.raw);
    // A row such as "line100" packs to nine bytes, two for the table size and seven of text, so
    // staying under eight per line takes real compression.
    EXPECT_LT(block.compressed.size(), size_t{block.lines} * 8) << "the block was not compressed";
  }
  EXPECT_EQ(lines(), before);
  // The newest block holds ten lines and is already compressed, so adding one means rewriting it,
  // and it must end up compressed again.
  push("after");
  sb.seal_hot_rows();
  ASSERT_EQ(sb.blocks().size(), 4u) << "the partial block takes the line in";
  EXPECT_EQ(sb.blocks().back().lines, 11);
  EXPECT_FALSE(sb.blocks().back().raw);
  before.push_back("after");
  EXPECT_EQ(lines(), before);

  // Wide rows: a block of them is about 64 KB, so the bound holds a handful.
  Scrollback wide;
  std::string text(900, 'w');
  for (int i = 0; i < 64 * 10; ++i) {
    auto row = row_of(text + std::to_string(i), Pen{}, 1000);
    wide.push_row(row.data(), row.size());
  }
  size_t raw_bytes = 0, raw_blocks = 0;
  // Blocks run from oldest to newest, so after the first raw block no compressed one may follow.
  for (const auto& block : wide.blocks()) {
    if (!block.raw) {
      EXPECT_EQ(raw_blocks, 0u) << "a newer block was compressed before an older one";
      continue;
    }
    ++raw_blocks;
    raw_bytes += block.compressed.size();
  }
  EXPECT_LE(raw_bytes, Scrollback::kRawBytes);
  EXPECT_GT(raw_blocks, 0u);
  EXPECT_LT(raw_blocks, wide.blocks().size());
  std::string newest;
  wide.visit_newest_first([&](std::string_view packed) {
    newest = cells_text(unpack_row(packed, 1000));
    return false;
  });
  // 640 rows fill exactly ten blocks, so the newest line is read from a block and not from the hot
  // rows.
  EXPECT_EQ(newest, text + "639");
}

// Taking 35 uses the ten hot rows and 25 of the 30 lines in the block. The five left over return
// to the hot rows, and later pushes go after them.
TEST_F(ScrollbackTest, TakingBackOpensTheNewestBlock) {
  push_numbered(0, 30);
  sb.seal_hot_rows();
  push_numbered(30, 40);
  EXPECT_EQ(sb.lines(), 40u);
  auto taken = sb.take_newest(35, 20);
  ASSERT_EQ(taken.size(), 35u);
  EXPECT_EQ(cells_text(taken.front()), "line5");
  EXPECT_EQ(cells_text(taken.back()), "line39");
  EXPECT_EQ(sb.lines(), 5u);
  EXPECT_EQ(sb.hot_count(), 5u) << "older records of the opened block become hot rows";
  EXPECT_TRUE(sb.blocks().empty());
  EXPECT_EQ(lines(), (std::vector<std::string>{"line0", "line1", "line2", "line3", "line4"}));
  push("after");
  EXPECT_EQ(lines().back(), "after");
  EXPECT_EQ(lines().size(), 6u);
}

// The second argument is the width of the returned rows: they were pushed with 20 cells and come
// back with 8.
TEST_F(ScrollbackTest, TakingBackMoreThanHeldReturnsAll) {
  push_numbered(0, 70);
  auto taken = sb.take_newest(100, 8);
  ASSERT_EQ(taken.size(), 70u);
  EXPECT_EQ(cells_text(taken[0]), "line0");
  EXPECT_EQ(taken[0].size(), 8u);
  EXPECT_EQ(sb.lines(), 0u);
}

// 100 lines are 64 in a block and 36 hot, so 40 visits cross from the hot rows into the block's
// last four lines. Returning false ends the visit.
TEST_F(ScrollbackTest, NewestFirstVisitStopsEarly) {
  push_numbered(0, 100);
  std::vector<std::string> seen;
  sb.visit_newest_first([&](std::string_view packed) {
    seen.push_back(cells_text(unpack_row(packed, 20)));
    return seen.size() < 40;
  });
  ASSERT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen.front(), "line99");
  EXPECT_EQ(seen.back(), "line60");
}

// With 100 lines both a block and hot rows exist, so both have to go.
TEST_F(ScrollbackTest, ClearForgetsEverything) {
  push_numbered(0, 100);
  sb.clear();
  EXPECT_EQ(sb.lines(), 0u);
  EXPECT_TRUE(lines().empty());
  push("fresh");
  EXPECT_EQ(lines(), std::vector<std::string>{"fresh"});
}

}  // namespace
}  // namespace bm::agent
