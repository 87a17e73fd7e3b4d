// The printer and the grid edits, driven through the program's byte stream.
#include <gtest/gtest.h>

#include <tuple>

#include "screen_test_util.h"

namespace bm::agent {
namespace {

using namespace testing;

const std::string kWide = "\xE4\xB8\x80";   // U+4E00
// One column wide until the selector U+FE0F follows it.
const std::string kHeart = "\xE2\x9D\xA4";  // U+2764
const std::string kVs16 = "\xEF\xB8\x8F";   // U+FE0F
const std::string kZwj = "\xE2\x80\x8D";
const std::string kMan = "\xF0\x9F\x91\xA8";
const std::string kWoman = "\xF0\x9F\x91\xA9";
const std::string kGirl = "\xF0\x9F\x91\xA7";
const std::string kAcute = "\xCC\x81";  // U+0301

TEST(ScreenPrinter, NewScreenIsBlankWithInitialModes) {
  Screen s(80, 24);
  EXPECT_EQ(s.cols(), 80);
  EXPECT_EQ(s.rows(), 24);
  EXPECT_EQ(s.cursor_x(), 0);
  EXPECT_EQ(s.region_bottom(), 23);
  EXPECT_TRUE(s.modes().autowrap);
  EXPECT_TRUE(s.modes().alternate_scroll);
  EXPECT_TRUE(s.modes().cursor_visible);
  EXPECT_EQ(s.modes().mouse_tracking, 0);
  for (const Cell& c : s.row_cells(23)) EXPECT_EQ(c, kBlankCell);
}

// Writing in the last column leaves the cursor there with a wrap pending; the next character
// carries it out. Positions in the sequences count from 1 and the expected ones from 0, so `1;5H`
// is x 4. In the tab case the next stop lies past the margin, so `c`, `d` and `e` land in column 4
// one over the other.
TEST(ScreenPrinter, LastColumnWaitsToWrap) {
  static const struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
    int x, y;
    bool pending;
  } cases[] = {
      {"A at the last column", "\x1b[1;5HA", {"    A", "", ""}, 4, 0, true},
      {"B wraps", "\x1b[1;5HAB", {"    A", "B", ""}, 1, 1, false},
      {"CR clears the wait", "\x1b[1;5HA\rB", {"B   A", "", ""}, 1, 0, false},
      {"autowrap off overwrites", "\x1b[?7l\x1b[1;4HABC", {"   AC", "", ""}, 4, 0, false},
      {"wrap at the bottom scrolls", "\x1b[3;5HAB", {"", "    A", "B"}, 1, 2, false},
      {"tab stops at the margin without wrapping", "ab\tc\td\te", {"ab  e", "", ""}, 4, 0, true},
  };
  for (const auto& c : cases) {
    Screen s(5, 3);
    s.feed(c.input);
    EXPECT_EQ(screen_lines(s), c.lines) << c.name;
    EXPECT_EQ(s.cursor_x(), c.x) << c.name;
    EXPECT_EQ(s.cursor_y(), c.y) << c.name;
    EXPECT_EQ(s.pending_wrap(), c.pending) << c.name;
  }
}

TEST(ScreenPrinter, WideCharacterAtTheLastColumn) {
  Screen on(5, 3);
  // One column is left and the character needs two, so it moves to the next row and the free cell
  // is erased in the pen's blue.
  on.feed("\x1b[44m\x1b[1;5H" + kWide);
  EXPECT_EQ(row_text(on, 1), kWide);
  EXPECT_EQ(on.row_cells(0)[4], (Cell{32, 0, bg_word(Color::ansi(4), 1)})) << "an erase cell stays behind";
  EXPECT_EQ(cell_width(on.row_cells(1)[0]), 2u);
  EXPECT_TRUE(is_continuation(on.row_cells(1)[1]));
  EXPECT_EQ(on.cursor_x(), 2);

  Screen off(5, 3);
  // Without autowrap there is nowhere to put a wide character at the margin: it is dropped and the
  // cursor stays.
  off.feed("abcd\x1b[?7l" + kWide);
  EXPECT_EQ(screen_lines(off), (std::vector<std::string>{"abcd", "", ""}));
  EXPECT_EQ(off.cursor_x(), 4);
}

TEST(ScreenPrinter, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Screen right(6, 2);
  // Column 2 holds the right half. Overwriting it alone would leave a wide cell without its
  // partner, so the left half is blanked.
  right.feed(kWide + "\x1b[1;2Hx");
  EXPECT_EQ(right.row_cells(0)[0], kBlankCell);
  EXPECT_EQ(row_text(right, 0), " x");

  Screen left(6, 2);
  left.feed(kWide + "\x1b[1;1Hy");
  EXPECT_EQ(left.row_cells(0)[1], kBlankCell);
  EXPECT_EQ(row_text(left, 0), "y");

  Screen over(6, 2);
  // The old character covers columns 1 and 2, the new one 0 and 1, so a lone right half would
  // remain in column 2.
  over.feed("a" + kWide + "\x1b[1;1H" + kWide);  // the new one cuts the old one in half
  EXPECT_EQ(over.row_cells(0)[2], kBlankCell);
  EXPECT_EQ(row_text(over, 0), kWide);
}

TEST(ScreenPrinter, CombiningMarksJoinThePreviousCell) {
  Screen s(10, 2);
  s.feed("e" + kAcute + "x");
  auto row = s.row_cells(0);
  EXPECT_EQ(cluster_string(row[0].ch), "e" + kAcute);
  EXPECT_EQ(row[1].ch, uint32_t{'x'});
  EXPECT_EQ(s.cursor_x(), 2);

  Screen start(10, 2);
  // The line feed puts the mark at the start of row 1; it does not reach back to the row above.
  start.feed("\n" + kAcute + "z");
  EXPECT_EQ(row_text(start, 1), "z") << "a mark with nothing before it is dropped";

  Screen wrapped(3, 2);
  wrapped.feed("abc" + kAcute);
  EXPECT_EQ(cluster_string(wrapped.row_cells(0)[2].ch), "c" + kAcute) << "pending wrap attaches to the last column";

  Screen wide(6, 2);
  wide.feed(kWide + kAcute);
  EXPECT_EQ(cluster_string(wide.row_cells(0)[0].ch), kWide + kAcute) << "the mark goes to the wide cell, not its half";
}

TEST(ScreenPrinter, EmojiPresentationSelectorWidensTheBase) {
  Screen s(10, 2);
  // The heart sits at index 5 and takes one column. The selector then widens it over index 6, so
  // `x` has to land at 7.
  s.feed("\x1b[1;6H" + kHeart + kVs16 + "x");
  auto row = s.row_cells(0);
  EXPECT_EQ(cluster_string(row[5].ch), kHeart + kVs16);
  EXPECT_EQ(cell_width(row[5]), 2u);
  EXPECT_TRUE(is_continuation(row[6]));
  EXPECT_EQ(row[7].ch, uint32_t{'x'});

  Screen edge(10, 2);
  // At the margin there is no cell to widen into: the selector joins the text, but the width stays
  // 1 and the wrap stays pending.
  edge.feed("\x1b[1;10H" + kHeart + kVs16);
  auto last = edge.row_cells(0)[9];
  EXPECT_EQ(cluster_string(last.ch), kHeart + kVs16);
  EXPECT_EQ(cell_width(last), 1u);
  EXPECT_EQ(edge.cursor_x(), 9);
  EXPECT_TRUE(edge.pending_wrap());
}

TEST(ScreenPrinter, ZeroWidthJoinerSequenceTakesOneWideCell) {
  Screen s(10, 2);
  std::string family = kMan + kZwj + kWoman + kZwj + kGirl;
  // The table is shared between screens, so tests can measure its growth but not rely on its size.
  size_t before = cluster_table().size();
  s.feed(family + "!");
  auto row = s.row_cells(0);
  EXPECT_EQ(cluster_string(row[0].ch), family);
  EXPECT_EQ(cell_width(row[0]), 2u);
  EXPECT_EQ(row[2].ch, uint32_t{'!'});
  EXPECT_EQ(s.cursor_x(), 3);
  size_t grown = cluster_table().size() - before;
  // Five code points take four joining steps. Fewer entries are possible when an earlier test has
  // already made the same beginnings.
  EXPECT_LE(grown, 4u);
  s.feed(family);
  EXPECT_EQ(cluster_table().size() - before, grown) << "a repeated cluster adds no entries";
  // The second family starts at column 3, after two columns of the first and one for the
  // exclamation mark.
  EXPECT_EQ(s.row_cells(0)[3].ch, row[0].ch);
}

TEST(ScreenPrinter, ClusterFreshInTheTableGrowsItByEveryStep) {
  // Cyrillic letters the other tests never use, so each step is a new cluster.
  Screen s(10, 2);
  size_t before = cluster_table().size();
  s.feed("\xD0\x96" + kZwj + "\xD0\x97" + kZwj + "\xD0\x98");
  // Five code points again mean four steps, and this time exactly four entries. Letters after a
  // joiner take no column, so the cursor moves by one.
  EXPECT_EQ(cluster_table().size() - before, 4u);
  EXPECT_EQ(s.cursor_x(), 1);
}

TEST(ScreenPrinter, OverlongClusterKeepsItsContent) {
  Screen s(10, 2);
  std::string text = "a";
  for (int i = 0; i < 15; ++i) text += kAcute;
  // The text is already 31 bytes long, so the two extra marks of two bytes each do not fit under
  // 32 and are dropped.
  s.feed(text + kAcute + kAcute);
  EXPECT_EQ(cluster_string(s.row_cells(0)[0].ch), text);
}

TEST(ScreenPrinter, ErasedCellsTakeBackgroundUnlessInverse) {
  Screen s(6, 2);
  s.feed("\x1b[41;7mab\x1b[K");
  auto row = s.row_cells(0);
  EXPECT_EQ(cell_bg(row[0]), Color::ansi(1)) << "written characters take the pen's background";
  EXPECT_EQ(row[3], kBlankCell);
  // Turning inverse off keeps the red background, which now shows in erased cells. Bold and green
  // are set to prove that they do not.
  s.feed("\x1b[27m\x1b[1;3H\x1b[1;32m\x1b[K");
  // `row` is a copy from before the second feed and has to be fetched again.
  row = s.row_cells(0);
  EXPECT_EQ(row[3], (Cell{32, 0, bg_word(Color::ansi(1), 1)})) << "no style or foreground on erased cells";
  EXPECT_EQ(cell_bg(row[1]), Color::ansi(1));
}

TEST(ScreenPrinter, LineFeedBelowTheRegionStopsAtTheLastRow) {
  Screen s(4, 5);
  // The cursor stands below the scrolling region, so line feeds at the last row neither move it
  // nor scroll anything.
  s.feed("\x1b[1;3r\x1b[5;1Hz\n\n");
  EXPECT_EQ(s.cursor_y(), 4);
  EXPECT_EQ(row_text(s, 4), "z");
  EXPECT_EQ(s.scrollback().lines(), 0u);
}

TEST(ScreenPrinter, OnlyWholeScreenScrollsOfTheMainScreenKeepHistory) {
  Screen s(4, 3);
  // Four lines on three rows push `a` into the history.
  s.feed("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(testing::history_lines(s), std::vector<std::string>{"a"});
  // Two line feeds at the bottom of a two-row region scroll `b` and `c` away for good; `d` lies
  // outside the region and stays.
  s.feed("\x1b[1;2r\x1b[2;1H\n\n");
  EXPECT_EQ(s.scrollback().lines(), 1u);
  EXPECT_EQ(screen_lines(s), (std::vector<std::string>{"", "", "d"}));
}

// Scrolls move rows around inside the grid; everything that takes the screen whole
// (replay, tail, alternate screen, compaction, resize) must still see them in order.
TEST(ScreenPrinter, ScrolledRowsKeepTheirOrderForWholeScreenWork) {
  using Lines = std::vector<std::string>;
  Screen s(6, 4);
  s.feed("a\r\nb\r\nc\r\nd\r\ne\r\nf");   // history a b; screen c d e f
  // The region scroll drops `d` and leaves c, e, blank, f. The scroll down then adds a blank row
  // on top and pushes `f` off the bottom.
  s.feed("\x1b[2;3r\x1b[S\x1b[r\x1b[T");  // region scroll, then whole screen down
  const Lines shown{"", "c", "e", ""};
  ASSERT_EQ(screen_lines(s), shown);
  EXPECT_EQ(testing::history_lines(s), (Lines{"a", "b"}));
  // Blank rows below the last text are left out, but the blank row above `c` counts as a line.
  EXPECT_EQ(s.tail_lines(10), (Lines{"a", "b", "", "c", "e"}));
  Screen redrawn(6, 4);
  redrawn.feed(s.replay());
  EXPECT_EQ(screen_lines(redrawn), shown);
  EXPECT_EQ(testing::history_lines(redrawn), (Lines{"a", "b"}));

  s.feed("\x1b[?1049hxyz\x1b[?1049l");
  EXPECT_EQ(screen_lines(s), shown) << "the main screen came back changed";

  // This pushes the blank top row into the history and the next scroll pushes `c`. The resize to
  // six rows takes both back, which is why a blank row stands above `c` again.
  s.feed("\x1b[S");
  s.compact();
  EXPECT_EQ(screen_lines(s), (Lines{"c", "e", "", ""})) << "compaction packed the rows out of order";
  s.feed("\x1b[S");
  EXPECT_EQ(screen_lines(s), (Lines{"e", "", "", ""}));
  s.resize(6, 6);
  EXPECT_EQ(screen_lines(s), (Lines{"", "c", "e", "", "", ""}));
  s.feed("\x1b[6;1Hg\r\nh");
  EXPECT_EQ(screen_lines(s), (Lines{"c", "e", "", "", "g", "h"}));
}

// Erasing a row after a scroll and packing the row that left the screen skip the part
// of a row known to be blank; every edit must still reach the history and leave the
// new bottom rows blank.
TEST(ScreenPrinter, RowsScrolledIntoTheHistoryKeepEveryCellTheEditsLeft) {
  // A setup draws on a 20 by 4 screen; the setups differ in how they change cells, above all far
  // to the right of the last plain text.
  struct Case {
    const char* name;
    std::string setup;
    bool compact_first = false;
  };
  const Case cases[] = {
      {"plain text", "abc\r\nde"},
      {"erase to the end in colour", "abc\x1b[41m\x1b[K\r\n\x1b[44m\x1b[3X"},
      {"erase the display in colour", "ab\x1b[44m\x1b[2J"},
      {"inserted blanks push text right", "abcdefgh\r\x1b[41m\x1b[5@"},
      {"deleted characters pull in coloured blanks", "abcdefgh\r\x1b[42m\x1b[3P"},
      {"a mark on a blank cell far right", "\x1b[15C" + kAcute},
      {"a selector widens a base far right", "\x1b[12C" + kHeart + kVs16},
      {"a joiner sequence far right", "\x1b[10C" + kMan + kZwj + kWoman},
      {"a wide character wraps past a coloured last column", "\x1b[43m\x1b[20G" + kWide},
      {"a repeated character", "\x1b[8Cx\x1b[6b"},
      {"the main screen back from the alternate one", "left\x1b[?1049h\x1b[41m\x1b[2Jright\x1b[?1049l"},
      {"a grid unpacked after compaction", "\x1b[41mfull\x1b[K\r\n\x1b[0m\x1b[17Cend", true},
      {"rows put back in order for the alternate screen", "a\r\nb\r\nc\r\nd\r\ne\x1b[?1049h\x1b[?1049l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(20, 4);
    s.feed(c.setup);
    if (c.compact_first) {
      s.compact();
      s.feed("\x1b[0m");  // makes it live again
    }
    std::vector<std::vector<Cell>> before;
    for (uint16_t y = 0; y < 4; ++y) before.push_back(s.row_cells(y));
    // Taken as a start value because a setup may already have scrolled, as the one with five lines
    // on four rows does.
    size_t history = s.scrollback().lines();
    // The pen is reset first so that new rows come in with the default background. Four line feeds
    // at the bottom then push out the whole screen.
    s.feed("\x1b[0m\x1b[4;1H\n\n\n\n");
    ASSERT_EQ(s.scrollback().lines(), history + 4);
    ASSERT_GE(s.scrollback().hot_count(), 4u);
    for (size_t y = 0; y < 4; ++y) {
      // The newest rows are at the end of the hot rows, so the last four are the old screen from
      // top to bottom.
      size_t hot = s.scrollback().hot_count() - 4 + y;
      EXPECT_EQ(unpack_row(s.scrollback().hot_row(hot), 20), before[y]) << "row " << y << " lost cells";
      EXPECT_EQ(s.row_cells(static_cast<uint16_t>(y)), std::vector<Cell>(20, kBlankCell))
          << "row " << y << " kept old cells after the scroll";
    }
  }
}

// The history's shape and lines, compared between a screen fed a long burst at once
// and one whose history is read (and so packed) after every line.
struct HistoryShape {
  std::vector<std::tuple<uint16_t, uint16_t, std::string>> blocks;  // lines, dropped, live records
  size_t hot = 0;
  size_t compressed = 0;
  std::vector<std::string> hot_rows;
  bool operator==(const HistoryShape&) const = default;
};

// Reads the history and so packs any waiting rows; what it returns is the state after packing.
HistoryShape history_shape(const Screen& s) {
  HistoryShape shape;
  const Scrollback& sb = s.scrollback();
  for (const auto& block : sb.blocks()) {
    std::string data = block_data(block);
    std::string live;
    // The line break between records keeps two different splits of the same bytes from comparing
    // equal.
    for (auto record : block_records(data, block.dropped)) live.append(record).push_back('\n');
    shape.blocks.emplace_back(block.lines, block.dropped, live);
  }
  shape.hot = sb.hot_count();
  shape.compressed = sb.compressed_count();
  for (size_t i = 0; i < shape.hot; ++i) shape.hot_rows.emplace_back(sb.hot_row(i));
  return shape;
}

std::string burst_line(int i) {
  std::string line = "\x1b[3" + std::to_string(i % 8) + "m" + std::to_string(i) + "\x1b[0m row " + kWide;
  if (i % 7 == 0) line += "e" + kAcute;
  if (i % 11 == 0) line += "\x1b[44m" + std::string(static_cast<size_t>(i % 30), ' ') + "\x1b[0m";
  return line + "\r\n";
}

TEST(ScreenHistory, RowsWaitingUnpackedReadAsIfPackedAtOnce) {
  // Checkpoints below, at and past the history's 2000 lines, with a resize that takes
  // rows back, a pause that seals, and a history clear on the way.
  const int checkpoints[] = {10, 63, 64, 1999, 2000, 2001, 2065, 4100, 4500, 4600, 7000};
  Screen burst(60, 10), settled(60, 10);
  // Runs on across the checkpoints, so a burst holds just the lines since the last one: 10 at
  // first, then 53.
  int next = 0;
  for (int stop : checkpoints) {
    std::string bytes;
    for (; next < stop; ++next) {
      bytes += burst_line(next);
      settled.feed(burst_line(next));
      (void)settled.scrollback().lines();  // reads the history, so every row is packed now
    }
    burst.feed(bytes);
    ASSERT_EQ(history_shape(burst), history_shape(settled)) << "after line " << stop;
    ASSERT_EQ(burst.replay(), settled.replay()) << "after line " << stop;
    ASSERT_EQ(burst.tail_lines(2100), settled.tail_lines(2100)) << "after line " << stop;
    if (stop == 2065) {
      for (Screen* s : {&burst, &settled}) {
        // The rows lost in shrinking go to the history, and growing to 14 rows then takes lines
        // back out of it.
        s->resize(50, 5);
        s->resize(60, 14);
      }
    } else if (stop == 4100) {
      burst.compact();
      settled.compact();
    } else if (stop == 4500) {
      burst.feed("\x1b[3J");
      settled.feed("\x1b[3J");
    }
    // Compared again because the resize, compaction or clear above may itself have changed the
    // history.
    ASSERT_EQ(history_shape(burst), history_shape(settled)) << "after line " << stop;
  }
  // After the clear at 4500 another 2500 lines came, more than the history holds, so it is full
  // again.
  EXPECT_EQ(burst.scrollback().lines(), Scrollback::kMaxLines);
}

TEST(ScreenHistory, RowsWaitUnpackedOnlyWithinTheirBound) {
  Scrollback sb;
  std::vector<Cell> narrow(40, Cell{'n', 0, 4});
  for (int i = 0; i < 3000; ++i) sb.push_row(narrow.data(), narrow.size());
  // Has to be read before lines(), which packs the waiting rows.
  EXPECT_EQ(sb.waiting_rows(), Scrollback::kMaxLines) << "a burst's rows wait unpacked";
  EXPECT_EQ(sb.lines(), Scrollback::kMaxLines);
  EXPECT_EQ(sb.waiting_rows(), 0u) << "reading the history packs them";

  std::vector<Cell> wide(1000, Cell{'w', 0, 4});
  for (int i = 0; i < 500; ++i) sb.push_row(wide.data(), wide.size());
  // Wide rows reach the limit on cells long before the limit on lines: 500 of them are 500,000
  // cells.
  EXPECT_LE(sb.waiting_rows() * wide.size(), Scrollback::kWaitingCells);
  EXPECT_GT(sb.waiting_rows(), 0u);
  std::string newest;
  // Returning false stops after the first row, which is the newest and must be readable although
  // it was still waiting.
  sb.visit_newest_first([&](std::string_view packed) {
    newest = testing::cells_text(unpack_row(packed, 1000));
    return false;
  });
  EXPECT_EQ(newest, std::string(1000, 'w'));
  EXPECT_EQ(sb.lines(), Scrollback::kMaxLines);
}

}  // namespace
}  // namespace bm::agent
