// Read-only views for viewers: the byte stream that rebuilds history and screen in a
// fresh terminal of the same size, and the last lines of plain text for a peek.
#include <fmt/format.h>

#include <algorithm>

#include "agent/screen_cluster.h"
#include "agent/screen_model.h"

namespace bm::agent {
namespace {

// Collects the output and remembers the pen last sent, so that escape sequences go out on a change
// of pen and not for each run. Code that appends to out directly must leave the terminal's colours
// and styles alone, or m_tracked no longer matches them.
class ReplayWriter {
 public:
  std::string out;

  void transition(const Pen& p) {
    if (p == m_tracked) return;
    m_tracked = p;
    if (p == Pen{}) {
      out += "\x1b[0m";
      return;
    }
    // Each change starts from 0, which clears all attributes, so nothing has to be switched off
    // one by one. Bold with foreground index 1 becomes "0;1;31", whatever the pen was before.
    out += "\x1b[0";
    if (p.flags & style::kBold) out += ";1";
    if (p.flags & style::kDim) out += ";2";
    if (p.flags & style::kItalic) out += ";3";
    if (p.flags & style::kUnderline) out += ";4";
    if (p.flags & style::kInverse) out += ";7";
    color(p.fg, 30, 90, 38);
    color(p.bg, 40, 100, 48);
    out += 'm';
  }

  void reset() {
    if (m_tracked == Pen{}) return;
    out += "\x1b[0m";
    m_tracked = Pen{};
  }

  // The pen of the last run stays active at the end; replay() resets it before the next line
  // break.
  void screen_row(std::string_view packed) {
    RunReader reader(packed);
    PackedRun run;
    while (reader.next(run)) {
      transition(run.pen);
      out += run.text;
    }
  }

  // A history line cut so that it takes at most cols columns.
  void history_line(std::string_view packed, unsigned cols) {
    RunReader reader(packed);
    PackedRun run;
    unsigned col = 0;
    bool any = false;
    // Set while the previous character was U+200D. The character after a joiner belongs to the
    // same cluster, so it is kept without advancing col.
    bool after_joiner = false;
    std::string kept;
    while (col < cols && reader.next(run)) {
      kept.clear();
      for (size_t i = 0; i < run.text.size();) {
        size_t start = i;
        uint32_t cp = next_scalar(run.text, i);
        unsigned w = char_width(cp);
        if (w == 0 || after_joiner) {
          // A zero-width character with nothing before it on the line has no character to attach
          // to and is dropped.
          if (!any) continue;
          after_joiner = cp == 0x200D;
          kept.append(run.text.substr(start, i - start));
          continue;
        }
        // A wide character is not split at the edge: with cols 80 and col 79, a width of 2 would
        // reach 81, so it is left out.
        if (col + w > cols) break;
        kept.append(run.text.substr(start, i - start));
        col += w;
        any = true;
      }
      // A run that contributes no text must not cost a colour sequence either.
      if (kept.empty()) continue;
      transition(run.pen);
      out += kept;
    }
    // The reset comes before the line break because many terminals fill a row that scrolls in with
    // the current background.
    reset();
    out += "\r\n";
  }

  // Written while the region is the whole screen, so origin mode changes no row.
  void saved_cursor(const SavedCursor& s) {
    // Pen, character set and modes are set up first, since ESC 7 saves them along with the
    // position. Afterwards they are undone, so the caller continues from the plain state. The
    // position follows the origin mode because setting that mode moves the cursor home.
    transition(s.pen);
    if (s.line_drawing) out += "\x1b(0";
    if (s.origin) out += "\x1b[?6h";
    if (!s.autowrap) out += "\x1b[?7l";
    // The literal is split before the 7 because "\x1b7" would be read as one longer hex escape.
    out += fmt::format(
        "\x1b[{};{}H\x1b"
        "7",
        s.y + 1, s.x + 1);
    if (s.line_drawing) out += "\x1b(B";
    if (s.origin) out += "\x1b[?6l";
    if (!s.autowrap) out += "\x1b[?7h";
    reset();
  }

 private:
  void color(Color c, unsigned base, unsigned bright, unsigned extended) {
    switch (c.kind) {
      case ColorKind::Default:
        return;
      case ColorKind::Ansi:
        // Indexes 0 to 7 count from base, 8 to 15 from bright: foreground index 9 gives 90 + 9 - 8
        // = 91.
        out += fmt::format(";{}", c.index() <= 7 ? base + c.index() : bright + c.index() - 8);
        return;
      case ColorKind::Indexed:
        out += fmt::format(";{};5;{}", extended, c.index());
        return;
      case ColorKind::Rgb:
        out += fmt::format(";{};2;{};{};{}", extended, c.red(), c.green(), c.blue());
        return;
    }
  }

  Pen m_tracked;
};

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

void trim_trailing_space(std::string& s) {
  while (!s.empty()) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character;
    // for U+3000, three bytes long, that is two steps.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    // next_scalar moves its index forward, so it gets a copy and start still marks where to cut.
    size_t i = start;
    if (!is_white_space(next_scalar(s, i))) return;
    s.resize(start);
  }
}

}  // namespace

// History lines and screen rows are printed as one long text, and scrolling sorts them into place.
// With 3 history lines and 24 rows there are 3 + 23 line breaks: 23 reach the bottom row and the
// other 3 push exactly the history off the top. Modes, cursor and pen come last, since printing
// rows would disturb them.
std::string Screen::replay() const {
  ReplayWriter w;
  w.out.reserve(m_scrollback.lines() * 32 + size_t{m_rows} * 64);
  m_scrollback.for_each_line([&](std::string_view line) { w.history_line(line, m_cols); });

  if (m_stash) {
    const SavedCursor& s = m_stash->cursor;
    const PackedRows& main_rows = m_stash->rows;
    for (size_t i = 0; i < main_rows.count(); ++i) {
      if (i > 0) w.out += "\r\n";
      w.screen_row(main_rows.row(i));
      w.reset();
    }
    if (m_stash->saved) w.saved_cursor(*m_stash->saved);
    // The main screen's cursor and modes must be in place before ?1049h, which saves the cursor on
    // entry for the return to the main screen. They are undone after it so that the alternate rows
    // are drawn from the plain state.
    if (s.origin) w.out += "\x1b[?6h";
    if (!s.autowrap) w.out += "\x1b[?7l";
    if (s.line_drawing) w.out += "\x1b(0";
    w.transition(s.pen);
    w.out += fmt::format("\x1b[{};{}H", s.y + 1, s.x + 1);
    w.out += "\x1b[?1049h";
    if (s.line_drawing) w.out += "\x1b(B";
    if (s.origin) w.out += "\x1b[?6l";
    if (!s.autowrap) w.out += "\x1b[?7h";
    w.reset();
    // Entering keeps the cursor where it was, so the alternate screen's rows start from home.
    w.out += "\x1b[H";
  }

  PackScratch scratch;
  std::string packed;
  for (size_t y = 0; y < m_rows; ++y) {
    if (y > 0) w.out += "\r\n";
    // After compact() the grid is empty and the rows exist in packed form here; a row beyond the
    // stored count stays blank.
    if (m_dormant) {
      if (y < m_dormant->count()) w.screen_row(m_dormant->row(y));
    } else {
      packed.clear();
      pack_row(row(static_cast<int>(y)), m_cols, packed, scratch);
      w.screen_row(packed);
    }
    w.reset();
  }

  // The saved cursor goes first: with the whole screen as the region every row can be
  // written, also one above the region's top that a cursor in origin mode was saved at.
  if (m_saved) w.saved_cursor(*m_saved);
  // Setting the region also moves the cursor home, so it has to precede the final position. The
  // fields count from 0 and the sequence from 1.
  if (m_top != 0 || m_bottom != m_rows - 1) w.out += fmt::format("\x1b[{};{}r", m_top + 1, m_bottom + 1);
  // Only departures from the assumed starting state are sent: autowrap, visible cursor and
  // alternate scroll on, the other modes off.
  const ScreenModes& m = m_modes;
  if (m.app_cursor_keys) w.out += "\x1b[?1h";
  if (m.origin) w.out += "\x1b[?6h";
  if (!m.autowrap) w.out += "\x1b[?7l";
  if (!m.cursor_visible) w.out += "\x1b[?25l";
  if (m.mouse_tracking != 0) w.out += fmt::format("\x1b[?{}h", m.mouse_tracking);
  if (m.focus_events) w.out += "\x1b[?1004h";
  if (m.sgr_mouse) w.out += "\x1b[?1006h";
  if (!m.alternate_scroll) w.out += "\x1b[?1007l";
  if (m.bracketed_paste) w.out += "\x1b[?2004h";
  if (m.mode_2031) w.out += "\x1b[?2031h";
  if (m.line_drawing) w.out += "\x1b(0";
  // In origin mode rows count from the region's top: m_y 7 with m_top 5 gives 2, sent as 3. A
  // cursor above the region is placed on its first row.
  unsigned row = m.origin ? (m_y < m_top ? 0 : m_y - m_top) : m_y;
  w.out += fmt::format("\x1b[{};{}H", row + 1, m_x + 1);
  w.transition(m_pen);
  return std::move(w.out);
}

// Collects from the bottom row upwards, then on into the history, and reverses the result at the
// end.
std::vector<std::string> Screen::tail_lines(uint16_t n) const {
  std::vector<std::string> taken;
  if (n == 0) return taken;
  bool started = false;
  // Returns whether more lines are wanted. Blank lines are skipped until the first line with text;
  // later ones are kept and count towards n.
  auto take = [&](std::string text) {
    trim_trailing_space(text);
    if (!started && text.empty()) return true;
    started = true;
    taken.push_back(std::move(text));
    return taken.size() < n;
  };
  bool more = true;
  for (int y = m_rows - 1; y >= 0 && more; --y) {
    std::string text;
    if (m_dormant) {
      if (static_cast<size_t>(y) < m_dormant->count()) text = RunReader(m_dormant->row(y)).text();
    } else {
      const Cell* r = row(y);
      for (int x = 0; x < m_cols; ++x)
        if (!is_continuation(r[x])) cell_text(r[x].ch, text);
    }
    more = take(std::move(text));
  }
  // While a stash exists the history belongs to the main screen, not to the rows on show, so the
  // search ends at the top row.
  if (more && !m_stash)
    m_scrollback.visit_newest_first([&](std::string_view line) { return take(std::string(RunReader(line).text())); });
  std::reverse(taken.begin(), taken.end());
  return taken;
}

}  // namespace bm::agent
