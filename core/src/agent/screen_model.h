// The terminal host's model of its program's screen: what a terminal would show after
// all of the program's output, with the history that scrolled off the top. It keeps
// what a late viewer needs to redraw text with colours and the modes it must inherit;
// no tab stops (tabs are every 8 columns), no G1-G3 sets, no title, no cursor style.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/screen_cell.h"
#include "agent/screen_packed.h"
#include "agent/screen_scrollback.h"

namespace bm::agent {

struct ScreenModes {
  bool autowrap = true;          // 7
  bool origin = false;           // 6
  bool line_drawing = false;     // G0 designated as the DEC line-drawing set
  bool cursor_visible = true;    // 25
  bool app_cursor_keys = false;  // 1
  bool bracketed_paste = false;  // 2004
  bool sgr_mouse = false;        // 1006
  bool alternate_scroll = true;  // 1007
  bool focus_events = false;     // 1004
  bool mode_2031 = false;
  uint16_t mouse_tracking = 0;  // 0, 1000, 1002 or 1003
  bool operator==(const ScreenModes&) const = default;
};

struct SavedCursor {
  uint16_t x = 0;
  uint16_t y = 0;
  Pen pen;
  bool line_drawing = false;
  bool origin = false;
  bool autowrap = true;
  bool pending_wrap = false;
  bool operator==(const SavedCursor&) const = default;
};

// The main screen kept aside while the alternate screen is shown, with its cursor,
// pen and flags and its own saved cursor.
struct MainScreenStash {
  PackedRows rows;
  SavedCursor cursor;
  std::optional<SavedCursor> saved;
};

class Screen {
 public:
  static constexpr uint16_t kMinSize = 2;
  static constexpr uint16_t kMaxSize = 1000;

  Screen(uint16_t cols, uint16_t rows);

  uint16_t cols() const { return m_cols; }
  uint16_t rows() const { return m_rows; }

  // Interprets the program's output; sequences may be split across calls.
  void feed(std::string_view bytes);
  // New size in cells, each clamped to 2..1000. Rows are cut or padded, never re-wrapped.
  void resize(uint16_t cols, uint16_t rows);
  // Packs the grid away and gives spare buffers back while the program is idle.
  void compact();
  // Bytes that rebuild history and screen in a fresh terminal of the same size.
  std::string replay() const;
  // Up to n last lines of text, top line first.
  std::vector<std::string> tail_lines(uint16_t n) const;

  // Read-only views, live or dormant.
  uint16_t cursor_x() const { return m_x; }
  uint16_t cursor_y() const { return m_y; }
  bool pending_wrap() const { return m_pending_wrap; }
  uint16_t region_top() const { return m_top; }
  uint16_t region_bottom() const { return m_bottom; }
  const Pen& pen() const { return m_pen; }
  const ScreenModes& modes() const { return m_modes; }
  const std::optional<SavedCursor>& saved_cursor() const { return m_saved; }
  const std::optional<MainScreenStash>& main_stash() const { return m_stash; }
  bool alternate_shown() const { return m_stash.has_value(); }
  bool dormant() const { return m_dormant.has_value(); }
  const Scrollback& scrollback() const { return m_scrollback; }
  std::vector<Cell> row_cells(uint16_t y) const;

 private:
  enum class ParseState : uint8_t { Ground, Escape, Csi, String, StringEscape, Designate, IgnoreOne };

  using RowList = std::vector<std::vector<Cell>>;

  // Rows live in the grid in any order; m_order maps a screen row to its place, so a
  // scroll moves row numbers instead of cells.
  Cell* row(int y) { return m_grid.data() + size_t{m_order[static_cast<size_t>(y)]} * m_cols; }
  const Cell* row(int y) const { return m_grid.data() + size_t{m_order[static_cast<size_t>(y)]} * m_cols; }
  // Screen order again; blank says every cell of the grid is the blank cell.
  void reset_row_order(bool blank = false);
  // Puts the grid's rows back in screen order, for the work that takes the grid whole.
  void straighten_rows();
  // Where a row's blank rest begins: the erase after a scroll and the packing of the
  // row that left the screen touch only what was written.
  uint16_t row_extent(int y) const { return m_extent[m_order[static_cast<size_t>(y)]]; }
  void touch(int y, int end) {
    uint16_t& e = m_extent[m_order[static_cast<size_t>(y)]];
    if (end > e) e = static_cast<uint16_t>(std::min<int>(end, m_cols));
  }
  void make_live();
  // Fits a list of rows to a new size; returns how far the cursor row moved up
  // (negative when rows came back from the history).
  int adjust_rows(RowList& rows, bool keep_history, int cursor_row, uint16_t cols, uint16_t target);

  // Grid primitives.
  // Before cells [a, b) of row y are overwritten: a wide character cut in two loses both halves.
  void repair(int y, int a, int b) {
    Cell* r = row(y);
    if (a > 0 && a < m_cols && is_continuation(r[a])) r[a - 1] = kBlankCell;
    if (b >= 0 && b < m_cols && is_continuation(r[b])) r[b] = kBlankCell;
  }
  void erase_cells(int y, int from, int to);
  void erase_row(int y);
  void put_char(uint32_t cp);
  // Printable ASCII, as put_char would print it one character at a time.
  void put_ascii(std::string_view text);
  int cluster_target() const;
  void advance(unsigned w);
  void line_feed();
  void scroll_up(int top, int bottom, int n, bool keep_history);
  void scroll_down(int top, int bottom, int n);

  // Interpreter.
  void handle(uint32_t c);
  void control(uint32_t c);
  void escape(uint32_t c);
  void dispatch_csi(uint32_t final_char);
  void csi_plain(uint32_t final_char, const std::vector<std::optional<uint32_t>>& params, bool empty_text);
  void set_private_mode(uint32_t mode, bool on);
  void select_graphic_rendition(std::string_view text);
  void erase_display(uint32_t mode);
  SavedCursor current_cursor() const;
  void apply_cursor(const SavedCursor& s);
  void save_cursor();
  void restore_cursor();
  void enter_alternate();
  void leave_alternate();
  void full_reset();

  uint16_t m_cols;
  uint16_t m_rows;
  std::vector<Cell> m_grid;       // rows × cols; empty while dormant
  std::vector<uint16_t> m_order;  // grid row of each screen row
  // Per grid row: every cell from here to the row's end is the blank cell. It may lie
  // past the last written cell, never before it.
  std::vector<uint16_t> m_extent;
  std::optional<PackedRows> m_dormant;
  uint16_t m_x = 0;
  uint16_t m_y = 0;
  bool m_pending_wrap = false;
  uint16_t m_top = 0;
  uint16_t m_bottom;
  Pen m_pen;
  std::optional<SavedCursor> m_saved;
  ScreenModes m_modes;
  std::optional<uint32_t> m_last_printed;
  bool m_join = false;

  ParseState m_state = ParseState::Ground;
  char m_designator = 0;
  std::string m_params;
  std::string m_carry;  // an incomplete UTF-8 sequence from the end of the last feed
  // Reused by every control sequence, so interpreting one allocates nothing.
  std::vector<std::optional<uint32_t>> m_csi_params;
  std::vector<uint16_t> m_sgr_values;

  std::optional<MainScreenStash> m_stash;
  Scrollback m_scrollback;
  PackScratch m_scratch;
};

}  // namespace bm::agent
