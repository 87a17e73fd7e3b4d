/*
 * Feeds terminal byte streams to Screen models and checks what replay() and tail_lines() give
 * back. A replay is itself a terminal stream: fed to a new Screen of the same size, it has to
 * redraw history, rows, pens, modes, region and cursors. The first tests pin exact bytes; later
 * ones build programs from fixed seeds with random_program, feed a.replay() to a second Screen and
 * compare the two, most strictly through expect_same_screen. Others check that neither chunk
 * boundaries nor compact() show in the output. Each test builds its own screens, so none depends
 * on another having run.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "screen_test_util.h"

namespace bm::agent {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// Gives an empty string when n is zero or negative, because the loop body never runs.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ScreenReplay, FreshScreenIsRowBreaksAndHome) {
  Screen s(80, 24);
  // Row breaks go between rows, so 24 rows need 23. The closing cursor move is always written, and
  // it counts from 1 where cursor_x() and cursor_y() count from 0.
  EXPECT_EQ(s.replay(), repeat("\r\n", 23) + "\x1b[1;1H");
}

TEST(ScreenReplay, RowsCarryTheirPens) {
  Screen s(80, 24);
  s.feed("\x1b[1;31mred\x1b[0m plain");
  std::string replay = s.replay();
  // A coloured run opens with 0 and then its full set of codes, so it doesn't depend on the pen
  // before it. The default pen is restored as soon as the run ends.
  EXPECT_TRUE(replay.starts_with("\x1b[0;1;31mred\x1b[0m plain\r\n\r\n")) << ::testing::PrintToString(replay);
  // "red plain" fills nine columns, which leaves the cursor in the tenth. The live pen is the
  // default one here, so nothing follows the cursor move.
  EXPECT_TRUE(replay.ends_with("\r\n\x1b[1;10H")) << ::testing::PrintToString(replay);
}

TEST(ScreenReplay, PenCodesForEveryColourKind) {
  Screen s(40, 2);
  // One cell mixes an indexed foreground with an RGB background, the next uses the bright forms 94
  // and 101. Both must come back in the same kind of code they were set with.
  s.feed("\x1b[2;3;4;7;38;5;200;48;2;1;2;3ma\x1b[0;94;101mb");
  std::string replay = s.replay();
  // The row closes with a reset although the live pen is still coloured; the live pen is set again
  // only after the cursor move, at the very end.
  EXPECT_EQ(replay.substr(0, replay.find("\r\n")), "\x1b[0;2;3;4;7;38;5;200;48;2;1;2;3ma\x1b[0;94;101mb\x1b[0m");
  EXPECT_TRUE(replay.ends_with("\x1b[1;3H\x1b[0;94;101m")) << "the pen is left as the program left it";
}

TEST(ScreenReplay, HistoryLinesAreCutToTheWidth) {
  Screen s(20, 2);
  // The first line fills all 20 columns. In the second, the wide character covers columns 9 and 10
  // counted from 0, so a cut at width 10 falls through its middle.
  s.feed("0123456789abcdefghij\r\n\x1b[32m012345678\xE4\xB8\x80z\x1b[0m\r\n");
  // A hex escape swallows every hex digit after it, so the bytes have to end their literal before
  // the digits begin.
  s.feed(
      "e\xCC\x81"
      "\xE2\x80\x8D"
      "\xE4\xB8\x80"
      "0123456789\r\nlast");
  // With two rows and four lines, the first two are history by now and the third is on screen;
  // both kinds must come out at the new width. The wide character that would be split is dropped
  // whole. The cluster starting with e takes one column, so nine digits fit beside it: 1 + 9 = 10.
  s.resize(10, 2);
  std::string replay = s.replay();
  EXPECT_TRUE(
      replay.starts_with("0123456789\r\n"
                         "\x1b[0;32m012345678\x1b[0m\r\n"
                         "e\xCC\x81\xE2\x80\x8D\xE4\xB8\x80"
                         "012345678\r\n"))
      << ::testing::PrintToString(replay);
}

TEST(ScreenReplay, RegionOriginAndSavedCursor) {
  Screen s(20, 12);
  s.feed("\x1b[3;11r\x1b[?6h\x1b[3;1H");
  // In origin mode row 3 counts from the top of the region: region top 2 plus 2 gives row 4,
  // counted from 0.
  ASSERT_EQ(s.cursor_y(), 4);
  // The order matters: setting the region and switching origin mode both move the cursor, so the
  // cursor move comes last, and its row is again relative to the region.
  EXPECT_TRUE(s.replay().ends_with(repeat("\r\n", 11) + "\x1b[3;11r\x1b[?6h\x1b[3;1H"));

  Screen saved(20, 12);
  // ESC and 7 sit in separate literals because "\x1b7" would be read as a single hex escape.
  saved.feed(
      "\x1b[4;5H\x1b[33m\x1b(0\x1b[?7l\x1b"
      "7\x1b[0m\x1b(B\x1b[?7h\x1b[1;1H");
  // A saved cursor can only be rebuilt by saving it again. The replay therefore first sets up the
  // saved pen, character set, wrap mode and position, sends ESC 7, and then puts the live values
  // back.
  EXPECT_TRUE(
      saved.replay().ends_with("\x1b[0;33m\x1b(0\x1b[?7l\x1b[4;5H\x1b"
                               "7\x1b(B\x1b[?7h\x1b[0m\x1b[1;1H"));
}

TEST(ScreenReplay, ModesInTheirOrder) {
  Screen s(10, 2);
  // Everything listed is switched off first and then all but 25 and 7 are switched on again, in
  // descending order, to show that the order of input doesn't matter.
  s.feed("\x1b[?2031;2004;1006;1004;1002;25;7;1l\x1b[?2031;2004;1006;1004;1002;1h\x1b[?1007l\x1b(0");
  // Only modes that differ from a fresh screen are written, in ascending number: 7, 25 and 1007 as
  // resets, the others as sets. The character set and the cursor follow.
  EXPECT_TRUE(
      s.replay().ends_with("\r\n\x1b[?1h\x1b[?7l\x1b[?25l\x1b[?1002h\x1b[?1004h\x1b[?1006h\x1b[?1007l"
                           "\x1b[?2004h\x1b[?2031h\x1b(0\x1b[1;1H"));
}

TEST(ScreenReplay, AlternateScreenComesAfterTheMainScreen) {
  Screen s(10, 3);
  // The main cursor sits at row 2, column 2 when the alternate screen opens, so "alt" starts in
  // the second column and still has the main screen's pen.
  s.feed("main\r\n\x1b[35mmore\x1b[2;2H\x1b[?1049halt");
  std::string replay = s.replay();
  // The main cursor and pen are put in place before mode 1049 is set, since that switch saves them
  // for the return. The alternate rows come after it, then that screen's own cursor and pen.
  EXPECT_EQ(replay,
            "main\r\n\x1b[0;35mmore\x1b[0m\r\n\x1b[0;35m\x1b[2;2H\x1b[?1049h\x1b[0m\x1b[H"
            "\r\n \x1b[0;35malt\x1b[0m\r\n\x1b[2;5H\x1b[0;35m")
      << "the alternate screen is drawn from home: entering it left the cursor where it was";
  Screen viewer(10, 3);
  viewer.feed(replay);
  // Leaving the alternate screen shows whether the replay also rebuilt what lies underneath: the
  // main rows and the cursor at 1,1.
  viewer.feed("\x1b[?1049l");
  EXPECT_EQ(screen_lines(viewer), (Lines{"main", "more", ""}));
  EXPECT_EQ(viewer.cursor_x(), 1);
  EXPECT_EQ(viewer.cursor_y(), 1);
}

TEST(ScreenTail, SkipsTrailingEmptyLinesOnly) {
  Screen s(10, 6);
  // Three of the six rows stay untouched below "b" and are skipped, while the empty row between
  // "a" and "b" counts as a line. Blanks and the tab after "b" are cut.
  s.feed("a\r\n\r\nb  \t");
  EXPECT_EQ(s.tail_lines(3), (Lines{"a", "", "b"}));
  EXPECT_EQ(s.tail_lines(1), (Lines{"b"}));
  EXPECT_TRUE(s.tail_lines(0).empty());
  EXPECT_EQ(s.tail_lines(50), (Lines{"a", "", "b"}));
}

TEST(ScreenTail, ContinuesIntoHistory) {
  Screen s(10, 3);
  // Four line breaks on three rows scroll x and y into history; b is then written on the emptied
  // top row.
  s.feed("x\r\ny\r\n\r\n\r\n\x1b[Hb");
  EXPECT_EQ(s.tail_lines(3), (Lines{"x", "y", "b"}));
  s.feed(repeat("\r\nline", 150));
  EXPECT_EQ(s.tail_lines(4), (Lines{"line", "line", "line", "line"}));
  // x, y and b plus 150 lines make 153, so asking for 200 gives all there are, oldest first.
  EXPECT_EQ(s.tail_lines(200).size(), 153u);
  EXPECT_EQ(s.tail_lines(200).front(), "x");
}

TEST(ScreenTail, AlternateScreenNeverReachesHistory) {
  Screen s(10, 3);
  // The main screen has h1 and h2 in history at this point, yet asking for five lines gives just
  // the one line of the alternate screen. The trailing blank character after "full" is cut as
  // well.
  s.feed("h1\r\nh2\r\nh3\r\nh4\r\n\x1b[?1049h\x1b[Hfull\xE3\x80\x80");
  EXPECT_EQ(s.tail_lines(5), Lines{"full"});
}

TEST(ScreenTail, ReadsDormantScreens) {
  Screen s(10, 3);
  s.feed("a\r\nb\r\nc\r\nd\xE4\xB8\x80");
  s.compact();
  // "a" comes from history and the other three from the visible rows, both packed away by now.
  // Reading them must not unpack the screen, which the next check confirms.
  EXPECT_EQ(s.tail_lines(4), (Lines{"a", "b", "c", "d\xE4\xB8\x80"}));
  EXPECT_TRUE(s.dormant());
}

// A random program: text of every width, colours, cursor moves, edits, regions,
// modes, saved cursors and the alternate screen.
std::string random_program(std::mt19937& rng, int tokens) {
  // Every string is complete, so cutting a character in the middle is left to the tests that split
  // the stream.
  static const char* const texts[] = {"hello",
                                      "x",
                                      "wide\xE4\xB8\x80\xE4\xB8\x81",
                                      "\xEA\xB0\x80\xEB\x82\x98",
                                      "e\xCC\x81",
                                      "\xE2\x9D\xA4\xEF\xB8\x8F",
                                      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
                                      "  ",
                                      "0123456789",
                                      "\xE2\x94\x80",
                                      "q"};
  // Attributes are both set and cleared, and RGB colours come in the semicolon and the colon form.
  static const char* const sgr[] = {"\x1b[0m",           "\x1b[1m",        "\x1b[2;3m",    "\x1b[4m",
                                    "\x1b[7m",           "\x1b[22;27m",    "\x1b[31m",     "\x1b[44m",
                                    "\x1b[93;101m",      "\x1b[38;5;120m", "\x1b[48;5;7m", "\x1b[38;2;1;2;3m",
                                    "\x1b[48:2::9:8:7m", "\x1b[39;49m"};
  // Entries that need state, such as restoring a cursor that was never saved or leaving an
  // alternate screen that isn't shown, may come up at any time, and the model has to cope with
  // them.
  static const char* const edits[] = {"\r",
                                      "\n",
                                      "\r\n",
                                      "\b",
                                      "\t",
                                      "\x1b[K",
                                      "\x1b[1K",
                                      "\x1b[2K",
                                      "\x1b[J",
                                      "\x1b[1J",
                                      "\x1b[2X",
                                      "\x1b[3@",
                                      "\x1b[2P",
                                      "\x1b[L",
                                      "\x1b[2M",
                                      "\x1b[S",
                                      "\x1b[2T",
                                      "\x1b"
                                      "D",
                                      "\x1b"
                                      "M",
                                      "\x1b"
                                      "E",
                                      "\x1b[3b",
                                      "\x1b[A",
                                      "\x1b[2B",
                                      "\x1b[5C",
                                      "\x1b[3D",
                                      "\x1b[Z",
                                      "\x1b[I",
                                      "\x1b[2;3r",
                                      "\x1b[r",
                                      "\x1b[2;5r",
                                      "\x1b"
                                      "7",
                                      "\x1b"
                                      "8",
                                      "\x1b[s",
                                      "\x1b[u",
                                      "\x1b[?1048h",
                                      "\x1b[?1048l",
                                      "\x1b[?1049h",
                                      "\x1b[?1049l",
                                      "\x1b[?47h",
                                      "\x1b[?7l",
                                      "\x1b[?7h",
                                      "\x1b[?25l",
                                      "\x1b[?1h",
                                      "\x1b[?1002h",
                                      "\x1b[?1000l",
                                      "\x1b[?1003h",
                                      "\x1b[?1004h",
                                      "\x1b[?1006h",
                                      "\x1b[?1007l",
                                      "\x1b[?2004h",
                                      "\x1b[?2031h",
                                      "\x1b(0",
                                      "\x1b(B",
                                      "\x1b]0;title\x07",
                                      "\x1b[3J"};
  std::string out;
  for (int i = 0; i < tokens; ++i) {
    // Text, pens, edits and cursor moves are equally likely.
    switch (rng() % 4) {
      case 0:
        out += texts[rng() % std::size(texts)];
        break;
      case 1:
        out += sgr[rng() % std::size(sgr)];
        break;
      case 2:
        out += edits[rng() % std::size(edits)];
        break;
      default:
        // Rows run from 0 to 8 and columns from 0 to 13, so zero and positions past the edge occur
        // too: column 13 on a 12-column screen, row 8 on one with 6 rows.
        out += fmt::format("\x1b[{};{}H", rng() % 9, rng() % 14);
        break;
    }
    // A full reset is kept rare, about one in 200 tokens, so that state can build up between
    // resets.
    if (rng() % 200 == 0)
      out +=
          "\x1b"
          "c";
  }
  return out;
}

// Compares stricter than history_lines would: the stored bytes include pens, not just the text.
// Each view is copied because the strings outlive the callback.
std::vector<std::string> packed_history(const Screen& s) {
  std::vector<std::string> out;
  s.scrollback().for_each_line([&](std::string_view packed) { out.emplace_back(packed); });
  return out;
}

// Pending wraps, the join flag and the last printed character are not part of a replay.
void expect_same_screen(const Screen& a, const Screen& b, const std::string& note) {
  // The stashes are dereferenced further down on the strength of this check. A failed ASSERT
  // leaves only this function, so callers that loop must look for the failure themselves.
  ASSERT_EQ(a.alternate_shown(), b.alternate_shown()) << note;
  for (uint16_t y = 0; y < a.rows(); ++y) ASSERT_EQ(a.row_cells(y), b.row_cells(y)) << note << " row " << y;
  EXPECT_EQ(a.cursor_x(), b.cursor_x()) << note;
  EXPECT_EQ(a.cursor_y(), b.cursor_y()) << note;
  EXPECT_EQ(a.region_top(), b.region_top()) << note;
  EXPECT_EQ(a.region_bottom(), b.region_bottom()) << note;
  EXPECT_EQ(a.pen(), b.pen()) << note;
  EXPECT_EQ(a.modes(), b.modes()) << note;
  // Takes its arguments by value, which lets it clear the wrap flag on copies without touching the
  // screens. An ASSERT in here leaves just the lambda.
  auto same_saved = [&](std::optional<SavedCursor> x, std::optional<SavedCursor> y) {
    ASSERT_EQ(x.has_value(), y.has_value()) << note;
    if (!x) return;
    x->pending_wrap = y->pending_wrap = false;
    EXPECT_EQ(*x, *y) << note;
  };
  same_saved(a.saved_cursor(), b.saved_cursor());
  // While the alternate screen is shown the main one lives in the stash, out of reach of
  // row_cells(), so its packed rows, its cursor and its saved cursor are compared separately.
  if (a.alternate_shown()) {
    const auto& sa = *a.main_stash();
    const auto& sb = *b.main_stash();
    EXPECT_EQ(sa.rows.bytes, sb.rows.bytes) << note;
    same_saved(sa.cursor, sb.cursor);
    same_saved(sa.saved, sb.saved);
  }
  EXPECT_EQ(packed_history(a), packed_history(b)) << note;
}

TEST(ScreenReplay, RebuildsTheSameScreenInAFreshModel) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // The seed also picks the shape: seed 4, for example, gives 12 columns, 6 rows and 120 + 4 *
    // 100 = 520 tokens.
    uint16_t cols = seed % 3 == 0 ? 40 : 12;
    uint16_t rows = seed % 2 == 0 ? 6 : 9;
    Screen a(cols, rows);
    a.feed(random_program(rng, 120 + static_cast<int>(seed % 5) * 100));
    Screen b(cols, rows);
    b.feed(a.replay());
    expect_same_screen(a, b, fmt::format("seed {}", seed));
    // Stops at the first seed that fails, so its message isn't buried under those of later seeds.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ScreenReplay, LongHistoryRebuildsToo) {
  std::mt19937 rng(99);
  Screen a(30, 8);
  a.feed(random_program(rng, 300));
  // The random program may end on the alternate screen or inside a region. Both are undone so that
  // the lines below scroll into history.
  a.feed("\x1b[?1049l\x1b[r");
  for (int i = 0; i < 2500; ++i) a.feed(fmt::format("\x1b[3{}mline {}\x1b[0m wide\xE4\xB8\x80\r\n", i % 8, i));
  // 2500 lines are fed but history holds no more than 2000, so the oldest have been dropped before
  // the replay is taken.
  ASSERT_EQ(a.scrollback().lines(), 2000u);
  Screen b(30, 8);
  b.feed(a.replay());
  expect_same_screen(a, b, "long history");
}

TEST(ScreenReplay, SplittingTheStreamAnywhereChangesNothing) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed * 7919);
    std::string program = random_program(rng, 200);
    program +=
        "\xE2\x82"
        "\x1b[31"
        "\xE4\xB8";  // ends inside a sequence and a character
    Screen whole(12, 6);
    whole.feed(program);
    Screen pieces(12, 6);
    for (size_t i = 0; i < program.size();) {
      // Chunks of one to seven bytes cut through escape sequences and multi-byte characters.
      // substr shortens the last chunk if n runs past the end.
      size_t n = 1 + rng() % 7;
      pieces.feed(std::string_view(program).substr(i, n));
      i += n;
    }
    ASSERT_EQ(pieces.replay(), whole.replay()) << "seed " << seed;
    // The program ended in the middle of its input, and a replay doesn't show that. Sending the
    // same remaining bytes to both shows whether the half-read state was equal too.
    whole.feed("\x80m!");
    pieces.feed("\x80m!");
    ASSERT_EQ(pieces.replay(), whole.replay()) << "seed " << seed;
  }
}

TEST(ScreenCompact, CompactingBetweenWritesIsInvisible) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed * 31);
    Screen plain(12, 6);
    Screen compacted(12, 6);
    for (int round = 0; round < 8; ++round) {
      std::string chunk = random_program(rng, 40);
      plain.feed(chunk);
      compacted.feed(chunk);
      // The next round writes to the compacted screen, so each round also tests waking it up. Both
      // screens live through all eight rounds, which lets a small difference carry forward and
      // show.
      compacted.compact();
      ASSERT_EQ(compacted.replay(), plain.replay()) << "seed " << seed << " round " << round;
      ASSERT_EQ(compacted.tail_lines(20), plain.tail_lines(20)) << "seed " << seed;
    }
  }
}

TEST(ScreenReplay, ResizedScreensRebuildTheirVisibleText) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed * 131);
    Screen a(20, 8);
    a.feed(random_program(rng, 200));
    // The new size lies between 6 and 35 columns and 3 and 14 rows, so each side may shrink or
    // grow. More input follows, to catch state left unfit by the resize.
    a.resize(static_cast<uint16_t>(6 + rng() % 30), static_cast<uint16_t>(3 + rng() % 12));
    a.feed(random_program(rng, 50));
    Screen b(a.cols(), a.rows());
    b.feed(a.replay());
    // Looser than expect_same_screen: rows are compared as text, and history only by its number of
    // lines.
    ASSERT_EQ(screen_lines(b), screen_lines(a)) << "seed " << seed;
    EXPECT_EQ(b.cursor_x(), a.cursor_x()) << "seed " << seed;
    EXPECT_EQ(b.cursor_y(), a.cursor_y()) << "seed " << seed;
    EXPECT_EQ(history_lines(b).size(), history_lines(a).size()) << "seed " << seed;
  }
}

TEST(ScreenReplay, SavedCursorInOriginModeKeepsItsRow) {
  Screen a(20, 12);
  a.feed(
      "\x1b[3;11r\x1b[?6h\x1b[4;6H\x1b"
      "7\x1b[1;1H");
  // The region starts at row 2 counted from 0 and the move went to its fourth row, 2 + 3 = 5. The
  // saved row counts from the top of the screen, not of the region.
  ASSERT_EQ(a.saved_cursor()->y, 5);
  Screen b(20, 12);
  b.feed(a.replay());
  ASSERT_TRUE(b.saved_cursor());
  EXPECT_EQ(b.saved_cursor()->y, 5);
  EXPECT_EQ(b.saved_cursor()->x, 5);
  b.feed(
      "\x1b"
      "8x");
  // Restoring puts the cursor back at row 5, column 5, so five blanks come before the x.
  EXPECT_EQ(row_text(b, 5), "     x");
}

}  // namespace
}  // namespace bm::agent
