// Control characters, escape and control sequences, modes and colours.
#include <gtest/gtest.h>

#include <random>

#include "screen_test_util.h"

namespace bm::agent {
namespace {

using namespace std::string_literals;
using namespace testing;
using Lines = std::vector<std::string>;

// U+FFFD in UTF-8, which the screen shows in place of bytes it cannot decode.
const std::string kFffd = "\xEF\xBF\xBD";

// One screen, its input and the expected result. Each chunk is a separate feed, so a chunk
// boundary inside a sequence tests that the parser keeps its state. The cursor position counts
// from 0, unlike the parameters in the sequences, which count from 1.
struct ScreenCase {
  const char* name;
  std::vector<std::string> chunks;
  Lines lines;  // 10 × 5 screen
  int x, y;
};

// A new screen for each case keeps modes, region and pen from leaking into the next. The checks do
// not abort, so one run reports all failing cases by name.
void check_cases(const std::vector<ScreenCase>& cases) {
  for (const auto& c : cases) {
    Screen s(10, 5);
    for (const auto& chunk : c.chunks) s.feed(chunk);
    EXPECT_EQ(screen_lines(s), c.lines) << c.name;
    EXPECT_EQ(s.cursor_x(), c.x) << c.name;
    EXPECT_EQ(s.cursor_y(), c.y) << c.name;
  }
}

// An unfinished but so far valid sequence, like E2 82, becomes one U+FFFD, and the byte that broke
// it is still read as itself. Bytes that can't form a valid prefix, as in surrogates, overlong
// forms and values past U+10FFFF, give one U+FFFD apiece. Some literals are split because "\xFF"
// directly followed by A would be read as one longer hex escape.
TEST(ScreenFeed, DecodesAndInterpretsAcrossWrites) {
  check_cases({
      {"utf-8 split in three", {"a\xE4", "\xB8", "\x80z"}, {"a\xE4\xB8\x80z", "", "", "", ""}, 4, 0},
      {"sequence split", {"\x1b", "[", "2", ";3", "H", "x"}, {"", "  x", "", "", ""}, 3, 1},
      {"bad lead byte",
       {"\xFF"
        "A"},
       {kFffd + "A", "", "", "", ""},
       2,
       0},
      {"truncated sequence",
       {"\xE2\x82"
        "A"},
       {kFffd + "A", "", "", "", ""},
       2,
       0},
      {"surrogate bytes", {"\xED\xA0\x80"}, {kFffd + kFffd + kFffd, "", "", "", ""}, 3, 0},
      {"overlong form", {"\xC0\x80"}, {kFffd + kFffd, "", "", "", ""}, 2, 0},
      {"past U+10FFFF", {"\xF4\x90\x80\x80"}, {kFffd + kFffd + kFffd + kFffd, "", "", "", ""}, 4, 0},
      {"split then invalid", {"\xE4\xB8", "A"}, {kFffd + "A", "", "", "", ""}, 2, 0},
      {"empty feeds", {"", "q", ""}, {"q", "", "", "", ""}, 1, 0},
  });
}

// What the screen does not support must vanish without printing its bytes or changing cells. A
// control inside a CSI sequence acts at once and the sequence goes on: in "abc", ESC [, CR, "2Cx"
// the cursor returns to column 0, moves right by two, and x replaces c. A parameter too long to
// hold counts as missing, so C moves by its default of one, while 20000 is still a number and runs
// to the last column.
TEST(ScreenFeed, SwallowsStringsAndUnknownSequences) {
  check_cases({
      {"title with BEL",
       {"a\x1b]0;title\x07"
        "b"},
       {"ab", "", "", "", ""},
       2,
       0},
      {"title with ST", {"a\x1b]0;title\x1b\\b"}, {"ab", "", "", "", ""}, 2, 0},
      {"string split across writes", {"a\x1bP1;2", "|x\x1b", "\\b"}, {"ab", "", "", "", ""}, 2, 0},
      {"ESC [ abandons a string", {"abc\x1b]0;ti\x1b[2J"}, {"", "", "", "", ""}, 3, 0},
      {"intermediate byte", {"abc\x1b[1;1H\x1b[2 P"}, {"abc", "", "", "", ""}, 0, 0},
      {"private markers < = >", {"abc\x1b[>1u\x1b[=2J\x1b[<1K"}, {"abc", "", "", "", ""}, 3, 0},
      {"ESC # 8 swallows one", {"a\x1b#8b"}, {"ab", "", "", "", ""}, 2, 0},
      {"unknown ESC final", {"a\x1bZb"}, {"ab", "", "", "", ""}, 2, 0},
      {"unknown CSI final", {"a\x1b[5yb"}, {"ab", "", "", "", ""}, 2, 0},
      {"control inside CSI runs", {"abc\x1b[\r2Cx"}, {"abx", "", "", "", ""}, 3, 0},
      {"ESC inside CSI restarts", {"\x1b[3\x1b[2;2Hx"}, {"", " x", "", "", ""}, 2, 1},
      {"overflowing parameter is absent", {"\x1b[99999999999999999999999Cx"}, {" x", "", "", "", ""}, 2, 0},
      {"big parameter is capped", {"\x1b[20000Cx"}, {"         x", "", "", "", ""}, 9, 0},
      {"over-long parameter text", {"\x1b[" + std::string(400, '1') + "Cx"}, {" x", "", "", "", ""}, 2, 0},
  });
}

// Tab stops are at multiples of 8, and a tab past the last stop ends at the final column: b lands
// on 8 and c on 9. After ten characters the cursor waits on column 9 with a wrap pending, so BS
// moves to 8, drops the wrap, and x overwrites the 8. The case with NUL needs the s suffix,
// because a plain literal would end at that byte.
TEST(ScreenFeed, ControlCharacters) {
  check_cases({
      {"BS stops at 0", {"ab\b\b\bc"}, {"cb", "", "", "", ""}, 1, 0},
      {"HT every 8", {"a\tb\tc"}, {"a       bc", "", "", "", ""}, 9, 0},
      {"LF VT FF keep the column",
       {"a\nb\x0b"
        "c\x0c"
        "d"},
       {"a", " b", "  c", "   d", ""},
       4,
       3},
      {"BS clears the pending wrap", {"0123456789\bx"}, {"01234567x9", "", "", "", ""}, 9, 0},
      {"NUL BEL SO SI DEL ignored",
       {"a\x00\x07\x0e\x0f\x7f"
        "b"s},
       {"ab", "", "", "", ""},
       2,
       0},
  });
}

// Zero or missing parameters count as 1. Vertical moves stop at the region's edge only when they
// would cross it from the inner side: going up from row 2 in region 1-3 stops at 1, but starting
// above the region reaches row 0. Moving down from above the region stops at its bottom, and from
// below it at the last row.
TEST(ScreenFeed, CursorMovement) {
  check_cases({
      {"home", {"abc\x1b[H"}, {"abc", "", "", "", ""}, 0, 0},
      {"zero parameters home", {"abc\x1b[3;3H\x1b[0;0H"}, {"abc", "", "", "", ""}, 0, 0},
      {"CUP clamps", {"\x1b[99;99H"}, {"", "", "", "", ""}, 9, 4},
      {"f is CUP", {"\x1b[2;4f"}, {"", "", "", "", ""}, 3, 1},
      {"up stops at the region top", {"\x1b[2;4r\x1b[3;1H\x1b[5A"}, {"", "", "", "", ""}, 0, 1},
      {"up above the region goes to 0", {"\x1b[3;4r\x1b[2;1H\x1b[5A"}, {"", "", "", "", ""}, 0, 0},
      {"down stops at the region bottom", {"\x1b[2;3r\x1b[1;1H\x1b[9B"}, {"", "", "", "", ""}, 0, 2},
      {"down below the region", {"\x1b[1;2r\x1b[4;1H\x1b[9e"}, {"", "", "", "", ""}, 0, 4},
      {"forward and back", {"\x1b[4C\x1b[a\x1b[2D\x1b[j"}, {"", "", "", "", ""}, 2, 0},
      {"next and previous line", {"\x1b[5G\x1b[2E\x1b[3G\x1b[F"}, {"", "", "", "", ""}, 0, 1},
      {"column absolute", {"\x1b[7G\x1b[0`"}, {"", "", "", "", ""}, 0, 0},
      {"column beyond", {"\x1b[70G"}, {"", "", "", "", ""}, 9, 0},
      {"row absolute", {"\x1b[3Cx\x1b[4d"}, {"   x", "", "", "", ""}, 4, 3},
      {"tab forward", {"\x1b[1C\x1b[I"}, {"", "", "", "", ""}, 8, 0},
      {"tab forward clamps", {"\x1b[3I"}, {"", "", "", "", ""}, 9, 0},
      {"tab back", {"\x1b[9G\x1b[Z"}, {"", "", "", "", ""}, 0, 0},
      {"tab back at 9", {"\x1b[10G\x1b[Z"}, {"", "", "", "", ""}, 8, 0},
  });
}

// In origin mode rows count from the region's top and cannot leave the region. Here the region is
// rows 5 to 10 counted from 0, so "20H" ends at 10 and "2d" at 6. Switching the mode on or off
// also homes the cursor.
TEST(ScreenFeed, OriginModeAndRegions) {
  Screen s(10, 20);
  s.feed("\x1b[6;11r\x1b[3;4H\x1b[?6h");
  EXPECT_EQ(s.cursor_x(), 0) << "origin mode homes the cursor";
  EXPECT_EQ(s.cursor_y(), 5);
  s.feed("\x1b[20H");
  EXPECT_EQ(s.cursor_y(), 10);
  s.feed("\x1b[1;4H");
  EXPECT_EQ(s.cursor_y(), 5);
  EXPECT_EQ(s.cursor_x(), 3);
  s.feed("\x1b[2d");
  EXPECT_EQ(s.cursor_y(), 6);
  s.feed("\x1b[?6l");
  EXPECT_EQ(s.cursor_y(), 0);

  // A region needs at least two rows. "5;5r" is refused as a whole, so the cursor isn't homed
  // either and stays at column 4, just after the x.
  Screen r(10, 6);
  r.feed("\x1b[4;4Hx\x1b[5;5r");
  EXPECT_EQ(r.region_top(), 0);
  EXPECT_EQ(r.region_bottom(), 5);
  EXPECT_EQ(r.cursor_x(), 4) << "an empty region changes nothing";
  // A missing bottom means the last row. An accepted region homes the cursor, here to the screen's
  // corner because origin mode is off.
  r.feed("\x1b[3r");
  EXPECT_EQ(r.region_top(), 2);
  EXPECT_EQ(r.region_bottom(), 5);
  EXPECT_EQ(r.cursor_x(), 0);
  EXPECT_EQ(r.cursor_y(), 0);
  r.feed("\x1b[?6h\x1b[2;9r");
  EXPECT_EQ(r.cursor_y(), 1) << "homes to the region's top in origin mode";
  EXPECT_EQ(r.region_bottom(), 5) << "a bottom past the screen means the last row";
}

TEST(ScreenFeed, EditingInTheRow) {
  // U+4E00, a character two columns wide.
  const std::string w = "\xE4\xB8\x80";
  // An edit that touches one half of a wide character blanks both halves before cells move. With
  // the cursor on the second half in "a", wide, "b", inserting one cell leaves a, three blanks and
  // b at column 4. A wide character pushed half off the right edge also becomes blank. Repeat
  // prints the last printed character again, even after a carriage return, and wraps like typed
  // text.
  check_cases({
      {"insert", {"abcdef\x1b[1;3H\x1b[2@"}, {"ab  cdef", "", "", "", ""}, 2, 0},
      {"insert pushes off the end", {"0123456789\x1b[1;2H\x1b[3@"}, {"0   123456", "", "", "", ""}, 1, 0},
      {"insert into a wide half", {"a" + w + "b\x1b[1;3H\x1b[@"}, {"a   b", "", "", "", ""}, 2, 0},
      {"insert cuts a wide char at the end", {"01234567" + w + "\x1b[1;1H\x1b[@"}, {" 01234567", "", "", "", ""}, 0, 0},
      {"delete", {"abcdef\x1b[1;2H\x1b[2P"}, {"adef", "", "", "", ""}, 1, 0},
      {"delete into a wide half", {"a" + w + "bc\x1b[1;3H\x1b[P"}, {"a bc", "", "", "", ""}, 2, 0},
      {"erase chars", {"abcdef\x1b[1;2H\x1b[3X"}, {"a   ef", "", "", "", ""}, 1, 0},
      {"erase chars past the end", {"abcdef\x1b[1;5H\x1b[99X"}, {"abcd", "", "", "", ""}, 4, 0},
      {"erase line right", {"abcdef\x1b[1;3H\x1b[K"}, {"ab", "", "", "", ""}, 2, 0},
      {"erase line left", {"abcdef\x1b[1;3H\x1b[1K"}, {"   def", "", "", "", ""}, 2, 0},
      {"erase line all", {"abcdef\x1b[1;3H\x1b[2K"}, {"", "", "", "", ""}, 2, 0},
      {"?K erases too", {"abcdef\x1b[1;3H\x1b[?K"}, {"ab", "", "", "", ""}, 2, 0},
      {"erase splits a wide char", {"a" + w + "b\x1b[1;3H\x1b[1K"}, {"   b", "", "", "", ""}, 2, 0},
      {"repeat", {"ab\x1b[3b"}, {"abbbb", "", "", "", ""}, 5, 0},
      {"repeat wraps", {"a\x1b[12b"}, {"aaaaaaaaaa", "aaa", "", "", ""}, 3, 1},
      {"repeat with nothing printed", {"\x1b[3b"}, {"", "", "", "", ""}, 0, 0},
      {"repeat after a control", {"x\r\x1b[b"}, {"x", "", "", "", ""}, 1, 0},
  });
}

TEST(ScreenFeed, ErasingTheDisplay) {
  // Fills all five rows, then puts the cursor on column 2 of row 2, so that the cells before,
  // under and after it can be told apart.
  const std::string fill = "aaaa\r\nbbbb\r\ncccc\r\ndddd\r\neeee\x1b[3;3H";
  // Erasing covers the cursor's own cell in both directions. An unknown mode blanks all but the
  // cells to the right of the cursor in its row, which is why one c survives. Erasing does not
  // move the cursor.
  check_cases({
      {"below", {fill + "\x1b[J"}, {"aaaa", "bbbb", "cc", "", ""}, 2, 2},
      {"above", {fill + "\x1b[1J"}, {"", "", "   c", "dddd", "eeee"}, 2, 2},
      {"all", {fill + "\x1b[2J"}, {"", "", "", "", ""}, 2, 2},
      {"unknown mode", {fill + "\x1b[5J"}, {"", "", "   c", "", ""}, 2, 2},
      {"?J", {fill + "\x1b[?J"}, {"aaaa", "bbbb", "cc", "", ""}, 2, 2},
      {"3 keeps the screen", {fill + "\x1b[3J"}, {"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 2, 2},
  });
}

TEST(ScreenFeed, ScrollingInsideTheRegion) {
  // The region covers rows 1 to 3, b to d. Setting it homes the cursor, so the two scroll cases
  // end at 0, 0.
  const std::string fill = "a\r\nb\r\nc\r\nd\r\ne\x1b[2;4r";
  // Rows a and e lie outside the region and must survive in all cases. Inserting at row 2 moves c
  // down and pushes d out at the region's bottom; the cursor goes to column 0. With the cursor
  // outside the region, inserting does nothing and leaves the column alone too. The literals
  // before D and E are split because those letters are hex digits and would join the escape.
  check_cases({
      {"insert lines", {fill + "\x1b[3;3H\x1b[L"}, {"a", "b", "", "c", "e"}, 0, 2},
      {"delete lines", {fill + "\x1b[2;3H\x1b[2M"}, {"a", "d", "", "", "e"}, 0, 1},
      {"insert outside the region", {fill + "\x1b[5;3H\x1b[L"}, {"a", "b", "c", "d", "e"}, 2, 4},
      {"delete many", {fill + "\x1b[3;1H\x1b[99M"}, {"a", "b", "", "", "e"}, 0, 2},
      {"scroll up", {fill + "\x1b[S"}, {"a", "c", "d", "", "e"}, 0, 0},
      {"scroll down", {fill + "\x1b[2T"}, {"a", "", "", "b", "e"}, 0, 0},
      {"index at the bottom",
       {fill + "\x1b[4;2H\x1b"
               "D"},
       {"a", "c", "d", "", "e"},
       1,
       3},
      {"next line",
       {fill + "\x1b[4;2H\x1b"
               "E"},
       {"a", "c", "d", "", "e"},
       0,
       3},
      {"reverse index at the top", {fill + "\x1b[2;2H\x1bM"}, {"a", "", "b", "c", "e"}, 1, 1},
      {"reverse index at row 0", {fill + "\x1b[1;2H\x1bM"}, {"a", "b", "c", "d", "e"}, 1, 0},
      {"line feed in the region", {fill + "\x1b[4;1H\nx"}, {"a", "c", "d", "x", "e"}, 1, 3},
  });
}

TEST(ScreenFeed, ScrollingTheWholeMainScreenFeedsHistory) {
  Screen s(10, 3);
  // Three rows hold five lines, so 1 and 2 leave by line feeds, and "2S" then sends 3 and 4 after
  // them.
  s.feed("1\r\n2\r\n3\r\n4\r\n5\x1b[2S");
  EXPECT_EQ(history_lines(s), (Lines{"1", "2", "3", "4"}));
  s.feed(
      "\x1b[2;3r\x1b[S\x1b[3;1H\x1b"
      "D");
  EXPECT_EQ(history_lines(s).size(), 4u) << "a partial region keeps no history";
  // The full region is back here, so it is the kind of operation that matters: deleting lines at
  // the top moves rows up as scrolling does, but discards them.
  s.feed("\x1b[r\x1b[1;1H\x1b[M");
  EXPECT_EQ(history_lines(s).size(), 4u) << "deleted lines are not history";
}

TEST(ScreenFeed, LineDrawingSet) {
  Screen s(20, 2);
  // ESC ( 0 turns line drawing on and ESC ( B turns it off. ESC ) 0 sets up the other character
  // set, which is not in use, so the last q stays a letter.
  s.feed("\x1b(0lqkx\x1b(Bq\x1b)0q");
  EXPECT_EQ(row_text(s, 0), "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\xE2\x94\x82qq");
  s.feed("\r\n\x1b(0`afgjmnostuvw~A");
  // Symbols without a line-drawing form, such as A, print as themselves.
  EXPECT_EQ(row_text(s, 1),
            "\xE2\x97\x86\xE2\x96\x92\xC2\xB0\xC2\xB1\xE2\x94\x98\xE2\x94\x94\xE2\x94\xBC\xE2\x8E\xBA\xE2\x8E\xBD"
            "\xE2\x94\x9C\xE2\x94\xA4\xE2\x94\xB4\xE2\x94\xAC\xC2\xB7"
            "A");
  EXPECT_TRUE(s.modes().line_drawing);
}

// An empty parameter is 0 and resets, so "1;;4" leaves only underline. Palette numbers below 16
// become the same colour as the short codes (9 gives ansi 9, 200 stays indexed), and larger values
// are capped at 255. An unknown colour kind after 38 swallows the rest of the list, so the 1 in
// "38;7;1" does not set bold. With colons the group ends at the next semicolon, so the 1 after the
// 58 group does apply.
TEST(ScreenFeed, SelectGraphicRendition) {
  static const struct {
    const char* sgr;
    Pen pen;
  } cases[] = {
      {"\x1b[1;;4m", {Color{}, Color{}, style::kUnderline}},
      {"\x1b[38;5;9m", {Color::ansi(9), Color{}, 0}},
      {"\x1b[38;5;200m", {Color::indexed(200), Color{}, 0}},
      {"\x1b[48;5;999m", {Color{}, Color::indexed(255), 0}},
      {"\x1b[38;5m", {Color::ansi(0), Color{}, 0}},
      {"\x1b[38:2::10:20:30m", {Color::rgb(10, 20, 30), Color{}, 0}},
      {"\x1b[38:2:10:20:30m", {Color::rgb(10, 20, 30), Color{}, 0}},
      {"\x1b[48;2;300;1m", {Color{}, Color::rgb(255, 1, 0), 0}},
      {"\x1b[48:5:17m", {Color{}, Color::indexed(17), 0}},
      {"\x1b[38;7;1m", {}},
      {"\x1b[1;38m\x1b[3m", {Color{}, Color{}, style::kBold | style::kItalic}},
      {"\x1b[4:3m", {Color{}, Color{}, style::kUnderline}},
      {"\x1b[4m\x1b[4:0m", {}},
      {"\x1b[4m\x1b[4:m", {}},
      {"\x1b[1;2;3;4;7m\x1b[22;23m", {Color{}, Color{}, style::kUnderline | style::kInverse}},
      {"\x1b[1;4;7m\x1b[24;27m", {Color{}, Color{}, style::kBold}},
      {"\x1b[31;42m", {Color::ansi(1), Color::ansi(2), 0}},
      {"\x1b[97;107m", {Color::ansi(15), Color::ansi(15), 0}},
      {"\x1b[90;100m\x1b[39m", {Color{}, Color::ansi(8), 0}},
      {"\x1b[31;41m\x1b[49m", {Color::ansi(1), Color{}, 0}},
      {"\x1b[31;1m\x1b[m", {}},
      {"\x1b[31m\x1b[+32m", {Color::ansi(1), Color{}, 0}},  // "+" is an intermediate byte
      {"\x1b[58:2:1:2:3;1m", {Color{}, Color{}, style::kBold}},
      {"\x1b[1m\x1b[70000m", {}},
      {"\x1b[5;8;9;53m", {}},
      {"\x1b[31m\x1b[?0m", {Color::ansi(1), Color{}, 0}},
  };
  for (const auto& c : cases) {
    Screen s(10, 2);
    s.feed(c.sgr);
    // Leaves out the leading ESC so that the failure message stays readable.
    EXPECT_EQ(s.pen(), c.pen) << ::testing::PrintToString(std::string(c.sgr).substr(1));
  }
}

// The first feed ends inside the parameters. They must be kept until the final m arrives, and the
// text right after it already uses the new colour.
TEST(ScreenFeed, SplitColourSequencePaintsText) {
  Screen s(10, 2);
  s.feed("\x1b[31");
  s.feed("mhi");
  auto row = s.row_cells(0);
  EXPECT_EQ(row_text(s, 0), "hi");
  EXPECT_EQ(cell_fg(row[0]), Color::ansi(1));
  EXPECT_EQ(cell_fg(row[1]), Color::ansi(1));
}

TEST(ScreenFeed, SaveAndRestoreCursor) {
  Screen s(10, 5);
  // Saves position, pen, character set and autowrap, then changes all four, so the final restore
  // has something to undo.
  s.feed("\x1b[3;4H\x1b[1;32m\x1b(0\x1b[?7l\x1b[s\x1b[H\x1b[0m\x1b(B\x1b[?7h\x1b[u");
  EXPECT_EQ(s.cursor_x(), 3);
  EXPECT_EQ(s.cursor_y(), 2);
  EXPECT_EQ(s.pen(), (Pen{Color::ansi(2), Color{}, style::kBold}));
  EXPECT_TRUE(s.modes().line_drawing);
  EXPECT_FALSE(s.modes().autowrap);
  ASSERT_TRUE(s.saved_cursor()) << "restoring keeps the saved cursor";

  Screen params(10, 5);
  // Had "1s" saved the cursor, the restore would have returned to row 2.
  params.feed("\x1b[3;4H\x1b[1s\x1b[1;1H\x1b[u");
  EXPECT_EQ(params.cursor_y(), 0) << "CSI with parameters and s does not save";
  EXPECT_FALSE(params.saved_cursor());

  Screen none(10, 5);
  // Restoring with nothing saved falls back to defaults: home position, plain pen and origin mode
  // off.
  none.feed("\x1b[31m\x1b[?6h\x1b[3;3H\x1b[u");
  EXPECT_EQ(none.pen(), Pen{});
  EXPECT_FALSE(none.modes().origin);
  EXPECT_EQ(none.cursor_x(), 0);
  EXPECT_EQ(none.cursor_y(), 0);

  Screen esc(10, 5);
  esc.feed(
      "0123456789\x1b"
      "7\r\n\x1b[?1048h\x1b[5;1H\x1b"
      "8x");
  EXPECT_EQ(screen_lines(esc), (Lines{"0123456789", "x", "", "", ""})) << "pending wrap is saved and restored";
  esc.feed("\x1b[?1048l");
  EXPECT_EQ(esc.cursor_y(), 1);
}

TEST(ScreenFeed, AlternateScreen) {
  Screen s(10, 3);
  // Saves the cursor at column 2 of row 0, then moves to column 3 of row 1 before switching. The
  // two positions differ, so the checks can tell the explicitly saved cursor from the one
  // remembered by the switch.
  s.feed(
      "main1\r\nmain2\x1b[33m\x1b[1;3H\x1b"
      "7\x1b[2;4H\x1b[?1049h");
  EXPECT_TRUE(s.alternate_shown());
  EXPECT_EQ(screen_lines(s), (Lines{"", "", ""}));
  EXPECT_EQ(s.cursor_x(), 3) << "the cursor stays where it was";
  EXPECT_EQ(s.cursor_y(), 1);
  EXPECT_EQ(s.pen().fg, Color::ansi(3)) << "the pen is kept";
  // The saved cursor belongs to the screen it was saved on: it is absent here and back again after
  // leaving.
  EXPECT_FALSE(s.saved_cursor());
  // Five lines on three rows scroll twice. The second "?1049h" must not clear the screen or
  // remember a new position to return to.
  s.feed("\x1b[0m\x1b[Ha\r\nb\r\nc\r\nd\r\ne\x1b[?1049h");
  EXPECT_EQ(screen_lines(s), (Lines{"c", "d", "e"})) << "entering again changes nothing";
  EXPECT_EQ(s.scrollback().lines(), 0u) << "the alternate screen keeps no history";
  // Sets a partial region first, because leaving has to bring back the full one as well as the
  // main screen's text, cursor and pen.
  s.feed("\x1b[2;3r\x1b[?1049l");
  EXPECT_FALSE(s.alternate_shown());
  EXPECT_EQ(screen_lines(s), (Lines{"main1", "main2", ""}));
  EXPECT_EQ(s.cursor_x(), 3);
  EXPECT_EQ(s.cursor_y(), 1);
  EXPECT_EQ(s.pen().fg, Color::ansi(3));
  EXPECT_EQ(s.region_top(), 0);
  EXPECT_EQ(s.region_bottom(), 2);
  ASSERT_TRUE(s.saved_cursor());
  EXPECT_EQ(s.saved_cursor()->x, 2);
  // The cursor is at column 3 of row 1, so X replaces the n of "main2". A second switch to the
  // main screen must not move it.
  s.feed("\x1b[?47lX");
  EXPECT_EQ(row_text(s, 1), "maiX2") << "leaving again changes nothing";
}

// Erasing could paint with the pen's background; entering the alternate screen must not, or a
// program started under a coloured prompt would get a blue screen.
TEST(ScreenFeed, AlternateScreenBlanksWithPlainCells) {
  Screen s(4, 2);
  s.feed("\x1b[44m\x1b[?47h");
  for (const Cell& c : s.row_cells(0)) EXPECT_EQ(c, kBlankCell);
}

TEST(ScreenFeed, ClearingHistoryAndFullReset) {
  Screen s(10, 2);
  // Four lines on two rows leave two in the history.
  s.feed("1\r\n2\r\n3\r\n4");
  ASSERT_EQ(s.scrollback().lines(), 2u);
  s.feed("\x1b[3J");
  EXPECT_EQ(s.scrollback().lines(), 0u);
  EXPECT_EQ(screen_lines(s), (Lines{"3", "4"}));

  // Changes pen, modes, history and saved cursor, then enters the alternate screen, so ESC c has
  // to undo all of it from there and show the main screen again.
  s.feed(
      "1\r\n2\r\n\x1b[31;1m\x1b[?25l\x1b[?1h\x1b[?2004h\x1b[?1003h\x1b[?1007l\x1b[?1;2r\x1b"
      "7\x1b[?1049h\x1b"
      "c");
  EXPECT_EQ(s.scrollback().lines(), 0u);
  EXPECT_EQ(screen_lines(s), (Lines{"", ""}));
  EXPECT_FALSE(s.alternate_shown());
  EXPECT_EQ(s.pen(), Pen{});
  EXPECT_EQ(s.modes(), ScreenModes{});
  EXPECT_FALSE(s.saved_cursor());
  EXPECT_EQ(s.cursor_x(), 0);
}

TEST(ScreenFeed, PrivateModes) {
  Screen s(10, 3);
  // One sequence can set several modes. Only the listed ones may change, so the whole set is
  // compared with one built from the defaults.
  s.feed("\x1b[?1;25;1004;1006;2004;2031h\x1b[?1007l");
  ScreenModes want;
  want.app_cursor_keys = true;
  want.focus_events = true;
  want.sgr_mouse = true;
  want.bracketed_paste = true;
  want.mode_2031 = true;
  want.alternate_scroll = false;
  EXPECT_EQ(s.modes(), want);
  // Mouse tracking is one value, not a flag per mode. Resetting 1000 while 1002 is active changes
  // nothing; resetting 1002 gives 0.
  s.feed("\x1b[?1002h\x1b[?1000l");
  EXPECT_EQ(s.modes().mouse_tracking, 1002);
  s.feed("\x1b[?1002l");
  EXPECT_EQ(s.modes().mouse_tracking, 0);
  // The last tracking mode in the list wins. In the second list the empty and the unknown entry
  // are passed over, and those around them still take effect.
  s.feed("\x1b[?1000;1003h\x1b[?25;1;;9999l");
  EXPECT_EQ(s.modes().mouse_tracking, 1003);
  EXPECT_FALSE(s.modes().cursor_visible);
  EXPECT_FALSE(s.modes().app_cursor_keys);

  Screen wrap(4, 2);
  // Four characters on four columns leave the cursor on the last one with a wrap pending.
  wrap.feed("abcd\x1b[?7l");
  EXPECT_FALSE(wrap.pending_wrap()) << "turning autowrap off clears the pending wrap";
  wrap.feed("\x1b[?7h\rwxyz\x1b[?25h");
  EXPECT_TRUE(wrap.pending_wrap()) << "other modes leave it";
}

}  // namespace
}  // namespace bm::agent

namespace bm::agent {
namespace {

// Arbitrary bytes, sizes and idle periods never put the cursor or the region outside
// the screen, and whatever state results still replays into a fresh model.
TEST(ScreenFeed, SurvivesArbitraryBytes) {
  // Rich in ESC, brackets, digits and final bytes so that random picks often form real sequences.
  // The multi-byte characters are there in pieces, which also produces broken UTF-8.
  static const char alphabet[] = "\x1b[;?:0123456789mHJKr@PXLMST hlbsu78cDEM()\r\n\t\b\x07\xe4\xb8\x80\xcc\x81\xff\xf0";
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    Screen s(static_cast<uint16_t>(2 + rng() % 30), static_cast<uint16_t>(2 + rng() % 12));
    for (int round = 0; round < 20; ++round) {
      std::string bytes;
      for (int i = 0; i < 200; ++i)
        bytes.push_back(rng() % 8 == 0 ? static_cast<char>(rng()) : alphabet[rng() % (sizeof(alphabet) - 1)]);
      s.feed(bytes);
      // Asks for sizes of 0 and 1 as well. The checks below still require a region of two rows or
      // more, so the screen may not simply take on such a size.
      if (rng() % 5 == 0) s.resize(static_cast<uint16_t>(rng() % 40), static_cast<uint16_t>(rng() % 15));
      if (rng() % 4 == 0) s.compact();
      ASSERT_LT(s.cursor_x(), s.cols()) << seed;
      ASSERT_LT(s.cursor_y(), s.rows()) << seed;
      // Strictly less, since a region of a single row is not allowed.
      ASSERT_LT(s.region_top(), s.region_bottom()) << seed;
      ASSERT_LT(s.region_bottom(), s.rows()) << seed;
      ASSERT_LE(s.scrollback().lines(), 2000u);
      for (uint16_t y = 0; y < s.rows(); ++y) {
        auto row = s.row_cells(y);
        ASSERT_EQ(row.size(), s.cols());
        for (size_t x = 0; x < row.size(); ++x) {
          // Wide characters must stay whole: a lead cell needs its continuation to the right, and
          // a continuation its lead to the left. Checking both directions catches edits and
          // resizes that cut one in two.
          if (cell_width(row[x]) == 2) {
            ASSERT_TRUE(x + 1 < row.size() && is_continuation(row[x + 1])) << seed;
          }
          if (is_continuation(row[x])) {
            ASSERT_TRUE(x > 0 && cell_width(row[x - 1]) == 2) << seed;
          }
        }
      }
    }
    // The viewer has the final size, since the replay is laid out for it. Printing the seed lets a
    // failing run be repeated.
    Screen viewer(s.cols(), s.rows());
    viewer.feed(s.replay());
    EXPECT_EQ(screen_lines(viewer), screen_lines(s)) << seed;
  }
}

// Whole control sequences and printable runs are taken at once when a read holds them;
// fed a byte at a time the same output must leave exactly the same screen and history.
TEST(ScreenFeed, ASequenceTakenWholeActsAsItDoesByteByByte) {
  // ESC, the bracket and the semicolon appear several times to make them more likely, so that more
  // picks become complete sequences.
  static const char alphabet[] =
      "\x1b\x1b\x1b[[[;;?:<>0123456789 !\"mmHJKr@PXLMSTZ`bdhlsu78cDE()\r\n\t\b\x07\xe4\xb8\x80\xcc\x81"
      "abcxyz";
  // From any state back to the ground first; then parameter lists at and past the limit.
  const std::string long_params = "\x1b\\\x1b\\\x1b[0m\x1b[" + std::string(256, ';') + "31mred\x1b[" +
                                  std::string(255, '1') + "mone\x1b[0m\x1b[" + std::string(300, '2') + "mlong";
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    auto cols = static_cast<uint16_t>(2 + rng() % 30), rows = static_cast<uint16_t>(2 + rng() % 12);
    Screen whole(cols, rows), bytewise(cols, rows);
    for (int round = 0; round < 12; ++round) {
      // Halfway through, so the long lists meet a screen and parser in an arbitrary state.
      if (round == 5) {
        whole.feed(long_params);
        for (char c : long_params) bytewise.feed(std::string_view(&c, 1));
        ASSERT_EQ(whole.replay(), bytewise.replay()) << "seed " << seed << ": long parameter lists";
      }
      std::string bytes;
      for (int i = 0; i < 300; ++i)
        bytes.push_back(rng() % 16 == 0 ? static_cast<char>(rng()) : alphabet[rng() % (sizeof(alphabet) - 1)]);
      whole.feed(bytes);
      // Passes a view of length one, so NUL bytes count as input too.
      for (char c : bytes) bytewise.feed(std::string_view(&c, 1));
      if (rng() % 6 == 0) {
        // Drawn once and given to both screens; separate draws would make them differ for no
        // reason in the parser.
        auto c = static_cast<uint16_t>(rng() % 40), r = static_cast<uint16_t>(rng() % 15);
        whole.resize(c, r);
        bytewise.resize(c, r);
      }
      // The replay catches most differences in one comparison. Pen, modes, pending wrap, cells and
      // history are then compared on their own, so a state that the replay fails to express can't
      // hide a difference.
      ASSERT_EQ(whole.replay(), bytewise.replay()) << "seed " << seed << " round " << round;
      ASSERT_EQ(whole.pen(), bytewise.pen()) << seed;
      ASSERT_EQ(whole.modes(), bytewise.modes()) << seed;
      ASSERT_EQ(whole.pending_wrap(), bytewise.pending_wrap()) << seed;
      for (uint16_t y = 0; y < whole.rows(); ++y) ASSERT_EQ(whole.row_cells(y), bytewise.row_cells(y)) << seed;
      ASSERT_EQ(history_lines(whole), history_lines(bytewise)) << seed;
    }
  }
}

}  // namespace
}  // namespace bm::agent
