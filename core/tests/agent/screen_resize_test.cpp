/*
 * Changes the size of Screen models and packs them away with compact(), then checks where rows,
 * history and cursor end up. Rows travel both ways: a shorter screen gives up blank rows at the
 * bottom first and then moves top rows into history, and a taller one takes them back. While the
 * alternate screen is shown, this exchange happens on the stashed main screen instead. A compacted
 * screen can be read while dormant, and a write or a real change of size wakes it. Each test
 * starts from a Screen of its own.
 */
#include <gtest/gtest.h>

#include "screen_test_util.h"

namespace bm::agent {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// Covers from up to but not including to. There is no break after the last row, so the cursor
// stays on it and numbered_rows(0, 24) fills 24 rows without scrolling.
std::string numbered_rows(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += (i > from ? "\r\n" : "") + ("row" + std::to_string(i));
  return out;
}

TEST(ScreenResize, SameSizeDoesNothingEvenWhenDormant) {
  Screen s(80, 24);
  s.feed("abc");
  s.compact();
  // Asking for the present size must return before anything is unpacked; the change to 25 rows
  // below is what wakes the screen.
  s.resize(80, 24);
  EXPECT_TRUE(s.dormant());
  s.resize(80, 25);
  EXPECT_FALSE(s.dormant());
  EXPECT_EQ(row_text(s, 0), "abc");
}

TEST(ScreenResize, SizesAreClamped) {
  // Both sides are held between 2 and 1000, and the constructor applies the same limits as
  // resize().
  static const struct { uint16_t asked, got; } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {1000, 1000}, {5000, 1000}};
  for (const auto& c : cases) {
    Screen s(10, 10);
    s.resize(c.asked, c.asked);
    EXPECT_EQ(s.cols(), c.got) << c.asked;
    EXPECT_EQ(s.rows(), c.got) << c.asked;
    Screen made(c.asked, c.asked);
    EXPECT_EQ(made.cols(), c.got) << c.asked;
  }
}

TEST(ScreenResize, ShorterDropsBlankRowsBelowTheCursorFirst) {
  Screen s(80, 24);
  s.feed(numbered_rows(0, 10));
  // The cursor is on row 9 with 14 blank rows below it. Four of those go, so no text moves and
  // history stays empty.
  s.resize(80, 20);
  EXPECT_EQ(s.scrollback().lines(), 0u);
  EXPECT_EQ(s.cursor_y(), 9);
  EXPECT_EQ(row_text(s, 9), "row9");
  EXPECT_EQ(s.region_bottom(), 19);
}

TEST(ScreenResize, ShorterMovesTopRowsToHistoryAndTallerTakesThemBack) {
  Screen s(80, 24);
  s.feed(numbered_rows(0, 24));
  ASSERT_EQ(s.cursor_y(), 23);
  // No blank rows are left below the cursor here, so four rows leave at the top and the cursor
  // moves up with its text, from 23 to 19.
  s.resize(80, 20);
  EXPECT_EQ(history_lines(s), (Lines{"row0", "row1", "row2", "row3"}));
  EXPECT_EQ(s.cursor_y(), 19);
  EXPECT_EQ(row_text(s, 0), "row4");
  s.resize(80, 24);
  EXPECT_EQ(s.scrollback().lines(), 0u);
  EXPECT_EQ(s.cursor_y(), 23);
  EXPECT_EQ(row_text(s, 0), "row0");
  EXPECT_EQ(row_text(s, 23), "row23");
}

TEST(ScreenResize, TextBelowTheCursorPushesTopRowsOut) {
  Screen s(10, 6);
  s.feed("a\r\n\r\n\r\nb\x1b[2;1H");  // cursor on row 1, b on row 3
  // Three rows must go. The two blank ones under b go first, then "a" leaves at the top, although
  // the cursor is above b: text below the cursor isn't thrown away.
  s.resize(10, 3);
  EXPECT_EQ(screen_lines(s), (Lines{"", "", "b"}));
  EXPECT_EQ(history_lines(s), Lines{"a"});
  EXPECT_EQ(s.cursor_y(), 0);
}

TEST(ScreenResize, TallerTakesBackFromCompressedBlocks) {
  Screen s(20, 10);
  s.feed(numbered_rows(0, 150));  // 140 lines of history: two blocks and hot rows
  ASSERT_EQ(s.scrollback().lines(), 140u);
  // Growing by 90 rows takes the newest 90 of the 140 history lines, so row0 to row49 remain and
  // the cursor moves from 9 to 99.
  s.resize(20, 100);
  EXPECT_EQ(s.scrollback().lines(), 50u);
  EXPECT_EQ(row_text(s, 0), "row50");
  EXPECT_EQ(row_text(s, 99), "row149");
  EXPECT_EQ(s.cursor_y(), 99);
  EXPECT_EQ(history_lines(s).back(), "row49");
  // One more line scrolls row50 out again, which shows that history still accepts lines after part
  // of it was taken back.
  s.feed("\r\nnext");
  EXPECT_EQ(history_lines(s).back(), "row50");
  EXPECT_EQ(s.scrollback().lines(), 51u);
}

TEST(ScreenResize, NarrowerCutsRowsAndDoesNotRestoreThem) {
  Screen s(80, 4);
  // The wide character covers columns 39 and 40, so a width of 40 keeps only its left half.
  std::string text(39, 'a');
  text += "\xE4\xB8\x80tail";
  s.feed(text);
  s.resize(40, 4);
  auto row = s.row_cells(0);
  ASSERT_EQ(row.size(), 40u);
  EXPECT_EQ(row[39], kBlankCell) << "the wide character's left half becomes blank";
  EXPECT_EQ(row_text(s, 0), std::string(39, 'a'));
  // The cursor stood at 39 + 2 + 4 = 45 and is held to the last column, without a wrap waiting.
  EXPECT_EQ(s.cursor_x(), 39);
  EXPECT_FALSE(s.pending_wrap());
  s.resize(80, 4);
  EXPECT_EQ(row_text(s, 0), std::string(39, 'a'));
  EXPECT_EQ(s.row_cells(0).size(), 80u);
}

TEST(ScreenResize, ResizeResetsRegionAndRestoreClampsTheSavedCursor) {
  Screen s(20, 10);
  s.feed(
      "\x1b[3;8r\x1b[9;18H\x1b"
      "7");
  // The saved position, column 17 and row 8 counted from 0, now lies outside the screen. It is
  // brought to 9 and 4 when it is restored.
  s.resize(10, 5);
  EXPECT_EQ(s.region_top(), 0);
  EXPECT_EQ(s.region_bottom(), 4);
  s.feed(
      "\x1b"
      "8");
  EXPECT_EQ(s.cursor_x(), 9);
  EXPECT_EQ(s.cursor_y(), 4);
}

TEST(ScreenResize, AlternateScreenAdjustsTheStashedMainScreen) {
  Screen s(10, 6);
  s.feed(numbered_rows(0, 6));  // cursor on row 5
  // The first alternate row starts where the main cursor was, after "row5", and is one of the two
  // that the resize drops at the top.
  s.feed("\x1b[?1049h" + numbered_rows(100, 106));
  s.resize(10, 4);
  EXPECT_EQ(history_lines(s), (Lines{"row0", "row1"})) << "only main-screen rows become history";
  EXPECT_EQ(screen_lines(s), (Lines{"row102", "row103", "row104", "row105"}));
  EXPECT_EQ(s.cursor_y(), 3);
  // The stashed rows and cursor were shifted while hidden: row 5 became row 3, and column 4 is
  // unchanged.
  s.feed("\x1b[?1049l");
  EXPECT_EQ(screen_lines(s), (Lines{"row2", "row3", "row4", "row5"}));
  EXPECT_EQ(s.cursor_y(), 3);
  EXPECT_EQ(s.cursor_x(), 4);
}

TEST(ScreenResize, AlternateScreenGrowingBringsHistoryBackToTheMainScreen) {
  Screen s(10, 3);
  s.feed(numbered_rows(0, 5));  // row0, row1 in history
  s.feed("\x1b[?1049h\x1b[Halt");
  // The two new rows are filled from history on the main screen, but on the alternate screen they
  // are blank rows at the bottom.
  s.resize(10, 5);
  EXPECT_EQ(s.scrollback().lines(), 0u);
  EXPECT_EQ(screen_lines(s), (Lines{"alt", "", "", "", ""}));
  s.feed("\x1b[?1049l");
  EXPECT_EQ(screen_lines(s), (Lines{"row0", "row1", "row2", "row3", "row4"}));
  EXPECT_EQ(s.cursor_y(), 4);
}

TEST(ScreenCompact, PacksAwayAndComesBackIntact) {
  Screen s(30, 5);
  s.feed("\x1b[31mred\x1b[0m plain\r\n" + numbered_rows(0, 10) + "\x1b[2;3H");
  // Eleven lines on five rows leave six in history, all still unpacked.
  ASSERT_EQ(s.scrollback().hot_count(), 6u);
  size_t blocks = s.scrollback().blocks().size();
  std::string before = s.replay();
  auto lines = screen_lines(s);
  s.compact();
  EXPECT_TRUE(s.dormant());
  EXPECT_EQ(s.scrollback().hot_count(), 0u);
  // Compacting seals the hot lines into one more block, leaving none hot.
  EXPECT_EQ(s.scrollback().blocks().size(), blocks + 1);
  EXPECT_EQ(s.replay(), before) << "compaction changes nothing a viewer sees";
  EXPECT_EQ(s.tail_lines(2), (std::vector<std::string>{"row8", "row9"}));
  EXPECT_TRUE(s.dormant()) << "reading leaves it dormant";
  EXPECT_EQ(screen_lines(s), lines);
  s.feed("x");
  EXPECT_FALSE(s.dormant());
  // The cursor was at row 1, column 2, so "row6" becomes "rox6" and nothing else may change.
  lines[1][2] = 'x';
  EXPECT_EQ(screen_lines(s), lines);
  EXPECT_EQ(s.scrollback().lines(), 6u);
}

TEST(ScreenCompact, SealsIntoAPartialBlock) {
  Screen s(10, 2);
  s.feed(numbered_rows(0, 12));
  s.compact();
  ASSERT_EQ(s.scrollback().blocks().size(), 1u);
  s.feed("\r\n" + numbered_rows(12, 20));
  s.compact();
  ASSERT_EQ(s.scrollback().blocks().size(), 1u) << "the second seal merges into the first block";
  // Ten lines from the first seal and eight from the second: 20 rows written, less the two still
  // on screen.
  EXPECT_EQ(s.scrollback().blocks()[0].lines, 18);
  EXPECT_EQ(history_lines(s).back(), "row17");
}

TEST(ScreenCompact, SequenceInProgressSurvivesCompaction) {
  Screen s(10, 2);
  // A half-read escape sequence, and further down a half-read character, must be kept across
  // compact(): "3" and "1m" have to join into 31.
  s.feed("\x1b[3");
  s.compact();
  s.feed("1mx");
  EXPECT_EQ(cell_fg(s.row_cells(0)[0]), Color::ansi(1));
  s.feed("\xE4");
  s.compact();
  s.feed("\xB8\x80");
  EXPECT_EQ(row_text(s, 0), "x\xE4\xB8\x80");
}

}  // namespace
}  // namespace bm::agent
