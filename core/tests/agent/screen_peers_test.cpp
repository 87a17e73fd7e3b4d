// The screen model against a real terminal: every stream of tests/terminal/streams.json is
// fed to tmux and to the model, and the model's replay to a fresh model and to tmux again,
// the way a late viewer gets it. The window's model reads the same table in its own tests.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/screen_cell.h"
#include "agent/screen_model.h"
#include "reliability/process.h"
#include "screen_test_util.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using bm::agent::testing::screen_lines;

struct Shown {
  std::vector<std::string> screen;
  int x = 0;
  int y = 0;
  bool alternate = false;
};

std::string describe(const Shown& s) {
  std::string out = fmt::format("cursor {},{}{}\n", s.x, s.y, s.alternate ? " on the alternate screen" : "");
  for (const auto& line : s.screen) out += "|" + line + "|\n";
  return out;
}

struct Stream {
  std::string name;
  uint16_t cols;
  uint16_t rows;
  std::string input;
  Shown expected;
  std::string replay;
};

fs::path table_path() { return bm::testing::source_path("tests/terminal/streams.json"); }

Json read_table() { return Json::parse(bm::testing::read_existing(table_path())); }

std::vector<Stream> streams_of(const Json& table) {
  std::vector<Stream> streams;
  for (const auto& s : table.at("streams")) {
    Stream stream{s.at("name").get<std::string>(),
                  s.at("cols").get<uint16_t>(),
                  s.at("rows").get<uint16_t>(),
                  s.at("input").get<std::string>(),
                  {},
                  s.value("replay", std::string())};
    if (s.contains("screen")) {
      stream.expected.screen = s.at("screen").get<std::vector<std::string>>();
      stream.expected.x = s.at("cursor").at(0).get<int>();
      stream.expected.y = s.at("cursor").at(1).get<int>();
      stream.expected.alternate = s.at("alternate").get<bool>();
    }
    streams.push_back(std::move(stream));
  }
  return streams;
}

bool writing_table() {
  const char* v = std::getenv("BM_WRITE_TERMINAL_STREAMS");
  return v != nullptr && std::string(v) == "1";
}

Shown shown_by(const Screen& s) { return {screen_lines(s), s.cursor_x(), s.cursor_y(), s.alternate_shown()}; }

// A tmux server of its own on a private socket. Each stream goes to a pane of its size as
// the output of cat; the pane then asks for the cursor position, so tmux has taken in every
// byte before the pane signals that it is done.
class Tmux {
 public:
  Tmux() : m_dir("bm-tmux") {
    bm::testing::write_file(m_dir / "tmux.conf", "set -g status off\nset -g history-limit 100\n");
    bm::testing::write_executable(m_dir / "pane", R"(#!/bin/bash
stty raw -echo
cat "$1"
printf '\033[6n'
IFS= read -r -s -d R reply
tmux -S "$2" wait-for -S "$3"
exec cat
)");
  }
  ~Tmux() { run({"kill-server"}, false); }

  // Shows each input in a pane of its own and reads back what tmux shows.
  std::vector<Shown> show(const std::vector<Stream>& streams, const std::vector<std::string>& inputs) {
    std::vector<std::string> names;
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string name = fmt::format("s{}", m_next++);
      fs::path file = m_dir / (name + ".out");
      bm::testing::write_file(file, inputs[i]);
      std::vector<std::string> args{
          "new-session",
          "-d",
          "-s",
          name,
          "-x",
          std::to_string(streams[i].cols),
          "-y",
          std::to_string(streams[i].rows),
          fmt::format("{} {} {} {}", (m_dir / "pane").string(), file.string(), socket().string(), name)};
      if (m_next == 1) args.insert(args.begin(), {"-f", (m_dir / "tmux.conf").string()});
      run(args);
      names.push_back(name);
    }
    std::vector<Shown> shown;
    for (size_t i = 0; i < names.size(); ++i) {
      run({"wait-for", names[i]});
      Shown s;
      std::string text = run({"capture-pane", "-p", "-t", names[i]});
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        s.screen.push_back(line);
        start = end + 1;
      }
      std::string cursor = run({"display", "-p", "-t", names[i], "#{cursor_x} #{cursor_y} #{alternate_on}"});
      int alternate = 0;
      EXPECT_EQ(std::sscanf(cursor.c_str(), "%d %d %d", &s.x, &s.y, &alternate), 3) << cursor;
      s.alternate = alternate == 1;
      shown.push_back(std::move(s));
    }
    return shown;
  }

 private:
  fs::path socket() const { return m_dir / "sock"; }

  std::string run(std::vector<std::string> args, bool must_succeed = true) {
    reliability::ChildCommand command;
    command.program = "tmux";
    command.args = {"-S", socket().string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env_set = {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    command.env_remove = {"TMUX"};
    command.stderr_mode = reliability::ChildCommand::Output::pipe;
    auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(20), false);
    if (!outcome) ADD_FAILURE() << "tmux did not start: " << outcome.error();
    if (must_succeed && outcome && !outcome->success)
      ADD_FAILURE() << "tmux " << fmt::format("{}", fmt::join(args, " ")) << " failed: " << outcome->stderr_bytes;
    return outcome ? outcome->stdout_bytes : std::string();
  }

  bm::testing::TempDir m_dir;
  int m_next = 0;
};

std::vector<std::string> inputs_of(const std::vector<Stream>& streams) {
  std::vector<std::string> inputs;
  for (const auto& s : streams) inputs.push_back(s.input);
  return inputs;
}

std::string replay_of(const Stream& stream) {
  Screen screen(stream.cols, stream.rows);
  screen.feed(stream.input);
  return screen.replay();
}

// With BM_WRITE_TERMINAL_STREAMS=1 the table takes what tmux shows and the core's replays;
// otherwise tmux must still show what the table says.
TEST(ScreenPeers, TmuxShowsWhatTheTableHolds) {
  Json table = read_table();
  std::vector<Stream> streams = streams_of(table);
  ASSERT_FALSE(streams.empty());
  Tmux tmux;
  std::vector<Shown> shown = tmux.show(streams, inputs_of(streams));
  ASSERT_EQ(shown.size(), streams.size());
  if (writing_table()) {
    for (size_t i = 0; i < streams.size(); ++i) {
      Json& s = table["streams"][i];
      s["screen"] = shown[i].screen;
      s["cursor"] = {shown[i].x, shown[i].y};
      s["alternate"] = shown[i].alternate;
      s["replay"] = replay_of(streams[i]);
    }
    bm::testing::write_file(table_path(), table.dump(2, ' ', false) + "\n");
    return;
  }
  for (size_t i = 0; i < streams.size(); ++i)
    EXPECT_EQ(describe(shown[i]), describe(streams[i].expected)) << streams[i].name;
}

TEST(ScreenPeers, TheModelShowsWhatTmuxShows) {
  for (const Stream& stream : streams_of(read_table())) {
    Screen screen(stream.cols, stream.rows);
    screen.feed(stream.input);
    EXPECT_EQ(describe(shown_by(screen)), describe(stream.expected)) << stream.name;
  }
}

// Everything a viewer inherits: every cell with its colours and width, the history, the
// main screen kept aside, cursors, region, modes and pen. Pending wrap is not replayed.
std::string state_of(const Screen& s) {
  auto cells = [](const std::vector<Cell>& row) {
    std::string out;
    for (const Cell& c : row) {
      std::string text;
      cell_text(c.ch, text);
      out += fmt::format("[{} {:x} {:x}]", text, c.fg, c.bg);
    }
    return out + "\n";
  };
  auto cursor = [](const SavedCursor& c) {
    return fmt::format("{},{} pen {:x}/{:x}/{} g0 {} origin {} wrap {}\n", c.x, c.y, color_word(c.pen.fg),
                       color_word(c.pen.bg), c.pen.flags, c.line_drawing, c.origin, c.autowrap);
  };
  std::string out;
  s.scrollback().for_each_line(
      [&](std::string_view packed) { out += "history " + cells(unpack_row(packed, s.cols())); });
  if (const auto& stash = s.main_stash()) {
    for (size_t y = 0; y < stash->rows.count(); ++y) out += "main " + cells(unpack_row(stash->rows.row(y), s.cols()));
    out += "main cursor " + cursor(stash->cursor);
    if (stash->saved) out += "main saved " + cursor(*stash->saved);
  }
  for (uint16_t y = 0; y < s.rows(); ++y) out += cells(s.row_cells(y));
  out += fmt::format("cursor {},{} region {}-{}\n", s.cursor_x(), s.cursor_y(), s.region_top(), s.region_bottom());
  if (s.saved_cursor()) out += "saved " + cursor(*s.saved_cursor());
  const ScreenModes& m = s.modes();
  out += fmt::format("modes {} {} {} {} {} {} {} {} {} {} {}\n", m.autowrap, m.origin, m.line_drawing, m.cursor_visible,
                     m.app_cursor_keys, m.bracketed_paste, m.sgr_mouse, m.alternate_scroll, m.focus_events, m.mode_2031,
                     m.mouse_tracking);
  out += fmt::format("pen {:x}/{:x}/{}\n", color_word(s.pen().fg), color_word(s.pen().bg), s.pen().flags);
  return out;
}

TEST(ScreenPeers, TheReplayRebuildsTheScreenInAFreshModel) {
  for (const Stream& stream : streams_of(read_table())) {
    Screen screen(stream.cols, stream.rows);
    screen.feed(stream.input);
    std::string replay = screen.replay();
    EXPECT_EQ(replay, stream.replay) << stream.name << ": the table's replay is not the model's";
    Screen viewer(stream.cols, stream.rows);
    viewer.feed(replay);
    EXPECT_EQ(state_of(viewer), state_of(screen)) << stream.name;
    // Fed once more, the replay of the rebuilt screen is the same bytes.
    EXPECT_EQ(viewer.replay(), replay) << stream.name;
  }
}

bool narrow_selector_cell(const Screen& s) {
  auto holds = [&](const std::vector<Cell>& row) {
    for (size_t x = 0; x + 1 < row.size(); ++x) {
      std::string text;
      cell_text(row[x].ch, text);
      if (cell_width(row[x]) == 1 && text.find("\xEF\xB8\x8F") != std::string::npos) return true;
    }
    return false;
  };
  for (uint16_t y = 0; y < s.rows(); ++y)
    if (holds(s.row_cells(y))) return true;
  if (const auto& stash = s.main_stash())
    for (size_t y = 0; y < stash->rows.count(); ++y)
      if (holds(unpack_row(stash->rows.row(y), s.cols()))) return true;
  bool found = false;
  s.scrollback().for_each_line([&](std::string_view packed) { found = found || holds(unpack_row(packed, s.cols())); });
  return found;
}

// Any screen, not only the table's: streams drawn at random from the pieces programs write
// (text of every width, marks, colours, moves, erases, regions, origin mode, the alternate
// screen, saved cursors) replay into a fresh model as the same screen.
TEST(ScreenPeers, TheReplayOfAnyScreenRebuildsIt) {
  static const char* const kPieces[] = {
      "abc",
      "0123456789",
      "\r\n",
      "\n",
      "\r",
      "\b",
      "\t",
      "e\u0301",
      "\u0915\u094d\u0937",
      "\u0915\u093f",
      "\u0e19\u0e49\u0e33",
      "\u05e9\u05b8\u05c1",
      "\u6f22",
      "\U00017000",
      "\U0001F1E9\U0001F1EA",
      "\U0001F600",
      "\u2764\ufe0f",
      "\U0001F468\u200d\U0001F469",
      "\x1b[1;31m",
      "\x1b[0m",
      "\x1b[44m",
      "\x1b[38;5;200m",
      "\x1b[48;2;1;2;3m",
      "\x1b[7m",
      "\x1b[4m",
      "\x1b[H",
      "\x1b[3;5H",
      "\x1b[2;8f",
      "\x1b[4d",
      "\x1b[7G",
      "\x1b[2A",
      "\x1b[3B",
      "\x1b[4C",
      "\x1b[2D",
      "\x1b[K",
      "\x1b[1K",
      "\x1b[2K",
      "\x1b[J",
      "\x1b[1J",
      "\x1b[2J",
      "\x1b[2X",
      "\x1b[2P",
      "\x1b[2@",
      "\x1b[L",
      "\x1b[M",
      "\x1b[S",
      "\x1b[T",
      "\x1b[2;5r",
      "\x1b[r",
      "\x1b[?6h",
      "\x1b[?6l",
      "\x1b[?7l",
      "\x1b[?7h",
      "\x1b[?25l",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[?47h",
      "\x1b[?47l",
      "\x1b"
      "7",
      "\x1b"
      "8",
      "\x1b[s",
      "\x1b[u",
      "\x1bM",
      "\x1b"
      "D",
      "\x1b"
      "E",
      "\x1b(0lqk\x1b(B",
      "\x1b[?2004h",
      "\x1b[?1002h",
      "\x1b[3b",
  };
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  constexpr int kRuns = 20000;
  int skipped = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto cols = static_cast<uint16_t>(4 + next() % 12);
    auto rows = static_cast<uint16_t>(2 + next() % 6);
    std::string input;
    for (int k = 0, n = 5 + static_cast<int>(next() % 40); k < n; ++k) input += kPieces[next() % std::size(kPieces)];
    Screen screen(cols, rows);
    screen.feed(input);
    // In origin mode no cursor move reaches a row outside the region; a cursor restored
    // there is the one place a replay cannot be put.
    if (screen.modes().origin &&
        (screen.cursor_y() < screen.region_top() || screen.cursor_y() > screen.region_bottom())) {
      ++skipped;
      continue;
    }
    // Nor can one write a character with U+FE0F that stays narrow where there is room to
    // widen it (it was written in the last column and moved left by a deletion).
    if (narrow_selector_cell(screen)) {
      ++skipped;
      continue;
    }
    std::string replay = screen.replay();
    Screen viewer(cols, rows);
    viewer.feed(replay);
    ASSERT_EQ(state_of(viewer), state_of(screen))
        << "run " << run << " at " << cols << "x" << rows << ": " << nlohmann::json(input).dump() << "\nreplayed as "
        << nlohmann::json(replay).dump();
  }
  EXPECT_LT(skipped, kRuns / 20) << "too few screens were compared";
}

TEST(ScreenPeers, ALateViewerInTmuxSeesWhatTheProgramDrew) {
  std::vector<Stream> streams = streams_of(read_table());
  std::vector<std::string> replays;
  for (const Stream& stream : streams) replays.push_back(replay_of(stream));
  Tmux tmux;
  std::vector<Shown> shown = tmux.show(streams, replays);
  ASSERT_EQ(shown.size(), streams.size());
  for (size_t i = 0; i < streams.size(); ++i)
    EXPECT_EQ(describe(shown[i]), describe(streams[i].expected)) << streams[i].name;
}

// One table for both models: the window's copy says what the core's says for every code
// point, and both were written from this system's Unicode data as they stand.
TEST(ScreenPeers, BothModelsMeasureCharactersByOneTable) {
  std::string web = bm::testing::read_existing(bm::testing::source_path("web/src/terminal/widthTable.ts"));
  // The window's width of every code point, from the two lists of its table.
  std::vector<uint8_t> web_width(0x110000, 1);
  auto mark = [&](std::string_view name, uint8_t width) {
    size_t at = web.find("export const " + std::string(name));
    ASSERT_NE(at, std::string::npos) << name;
    size_t end = web.find("];", at);
    size_t count = 0;
    for (size_t open = web.find("[0x", at); open < end; open = web.find("[0x", open + 1), ++count) {
      unsigned long first = std::stoul(web.substr(open + 1), nullptr, 16);
      unsigned long last = std::stoul(web.substr(web.find(',', open) + 2), nullptr, 16);
      ASSERT_LE(first, last);
      ASSERT_LT(last, web_width.size());
      std::fill(web_width.begin() + static_cast<long>(first), web_width.begin() + static_cast<long>(last) + 1, width);
    }
    EXPECT_GT(count, 50u) << name;
  };
  mark("ZERO_WIDTH", 0);
  mark("WIDE", 2);
  size_t differ = 0;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    unsigned expected = cp < 0x300 ? 1 : web_width[cp];
    if (char_width(cp) != expected && differ++ < 10)
      ADD_FAILURE() << std::hex << "U+" << cp << ": " << char_width(cp) << " in the core, " << expected
                    << " in the window";
  }
  EXPECT_EQ(differ, 0u);

  bm::testing::TempDir out("bm-widths");
  reliability::ChildCommand command;
  command.program = bm::testing::source_path("scripts/char-widths").string();
  command.args = {"--out", out.path().string()};
  auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(120), false);
  ASSERT_TRUE(outcome && outcome->success) << (outcome ? outcome->stderr_bytes : outcome.error());
  for (const char* path : {"core/src/agent/char_width_table.h", "web/src/terminal/widthTable.ts"})
    EXPECT_EQ(bm::testing::read_existing(out / path), bm::testing::read_existing(bm::testing::source_path(path)))
        << path << " is not what scripts/char-widths writes from this system's utf8proc";
}

}  // namespace
}  // namespace bm::agent
