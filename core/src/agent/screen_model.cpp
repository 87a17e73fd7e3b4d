// The grid primitives every sequence is built from: writing a character, erasing,
// line feeds and scrolling, with the repair that keeps wide characters whole.
#include "agent/screen_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "agent/screen_cluster.h"

namespace bm::agent {
namespace {

uint16_t clamp_size(uint16_t v) { return std::clamp(v, Screen::kMinSize, Screen::kMaxSize); }

// Blank cells to copy from: a copy moves whole vectors where a fill stores a cell at a time.
const Cell* blank_row() {
  static const std::array<Cell, Screen::kMaxSize> row = [] {
    std::array<Cell, Screen::kMaxSize> cells;
    cells.fill(kBlankCell);
    return cells;
  }();
  return row.data();
}

}  // namespace

Screen::Screen(uint16_t cols, uint16_t rows)
    : m_cols(clamp_size(cols)),
      m_rows(clamp_size(rows)),
      m_grid(size_t{m_cols} * m_rows, kBlankCell),
      m_bottom(static_cast<uint16_t>(m_rows - 1)) {
  reset_row_order(true);
}

// Without blank the extents are set to the full width, which is right for whatever the grid holds,
// at the cost of a slower first erase.
void Screen::reset_row_order(bool blank) {
  m_order.resize(m_rows);
  std::iota(m_order.begin(), m_order.end(), uint16_t{0});
  m_extent.assign(m_rows, blank ? uint16_t{0} : m_cols);
}

void Screen::straighten_rows() {
  bool straight = true;
  for (size_t y = 0; y < m_order.size() && straight; ++y) straight = m_order[y] == y;
  if (straight || m_grid.empty()) return;
  std::vector<Cell> grid(m_grid.size());
  std::vector<uint16_t> extents(m_rows);
  // Both row() and row_extent() go through m_order, so rows and extents have to be copied before
  // reset_row_order overwrites the two maps.
  for (int y = 0; y < m_rows; ++y) {
    std::copy_n(row(y), m_cols, grid.data() + static_cast<size_t>(y) * m_cols);
    extents[static_cast<size_t>(y)] = row_extent(y);
  }
  m_grid.swap(grid);
  reset_row_order();
  m_extent.swap(extents);
}

void Screen::make_live() {
  if (!m_dormant) return;
  m_grid.assign(size_t{m_cols} * m_rows, kBlankCell);
  // unpack_grid writes cells without touch(), so the extents must start at the full width.
  reset_row_order();
  unpack_grid(*m_dormant, m_grid.data(), m_rows, m_cols);
  m_dormant.reset();
}

// Reads a dormant screen straight from its packed rows without waking it; a row past the stored
// ones reads as blank.
std::vector<Cell> Screen::row_cells(uint16_t y) const {
  if (y >= m_rows) return {};
  if (m_dormant) {
    if (y >= m_dormant->count()) return std::vector<Cell>(m_cols, kBlankCell);
    return unpack_row(m_dormant->row(y), m_cols);
  }
  const Cell* begin = row(y);
  return std::vector<Cell>(begin, begin + m_cols);
}

void Screen::erase_cells(int y, int from, int to) {
  if (from >= to) return;
  repair(y, from, to);
  Cell erase = erase_cell(m_pen);
  std::fill(row(y) + from, row(y) + to, erase);
  // A blank erase may leave the extent as it is, since it is allowed to lie past the last written
  // cell. A coloured erase has to extend it, or a later erase_row would leave those cells behind.
  if (erase != kBlankCell) touch(y, to);
}

void Screen::erase_row(int y) {
  Cell erase = erase_cell(m_pen);
  uint16_t& e = m_extent[m_order[static_cast<size_t>(y)]];
  if (erase == kBlankCell) {
    // Cells from the extent on are blank already: a 200-column row with extent 12 has 12 cells
    // copied.
    std::memcpy(row(y), blank_row(), size_t{e} * sizeof(Cell));
    e = 0;
  } else {
    std::fill(row(y), row(y) + m_cols, erase);
    e = m_cols;
  }
}

// Finds the cell a zero-width or joined character attaches to, or -1 at the left edge. With a wrap
// pending the cursor still stands on the last character; otherwise that is one to the left. For a
// wide character in columns 4 and 5 and the cursor at 6, t goes from 5 to 4, its first half.
int Screen::cluster_target() const {
  int t = m_pending_wrap ? m_x : m_x - 1;
  if (t < 0) return -1;
  const Cell* r = row(m_y);
  if (t > 0 && is_continuation(r[t])) --t;
  return t;
}

void Screen::advance(unsigned w) {
  unsigned x = m_x + w;
  if (x >= m_cols) {
    // The cursor stays in the last column and the wrap is put off until another character comes:
    // in 80 columns, printing at 79 leaves m_x at 79, so a full last line does not scroll yet.
    m_x = static_cast<uint16_t>(m_cols - 1);
    m_pending_wrap = m_modes.autowrap;
  } else {
    m_x = static_cast<uint16_t>(x);
  }
}

void Screen::put_char(uint32_t cp) {
  unsigned w = char_width(cp);
  if (w == 0) {
    int t = cluster_target();
    if (t < 0) return;
    Cell* r = row(m_y);
    r[t].ch = intern_cluster(r[t].ch, cp);
    touch(m_y, t + 2);  // the cell, and the half a selector may widen it into
    // After a zero-width joiner the next character goes into the same cell.
    if (cp == 0x200D) m_join = true;
    // An emoji presentation selector turns a narrow base into a wide one.
    if (cp == 0xFE0F && cell_width(r[t]) == 1 && t + 1 < m_cols) {
      repair(m_y, t, t + 2);
      r[t] = with_width(r[t], 2);
      r[t + 1] = {0, r[t].fg, with_width(r[t], 0).bg};
      // The cursor stood on the column that has just become the second half, so it moves past it.
      if (!m_pending_wrap && m_x == t + 1) advance(1);
    }
    return;
  }
  if (m_join) {
    m_join = false;
    int t = cluster_target();
    if (t >= 0) {
      Cell* r = row(m_y);
      r[t].ch = intern_cluster(r[t].ch, cp);
      touch(m_y, t + 1);
      return;
    }
  }
  if (m_pending_wrap) {
    if (!m_modes.autowrap) {
      if (w == 2) return;
      m_pending_wrap = false;
    } else {
      m_x = 0;
      m_pending_wrap = false;
      line_feed();
    }
  } else if (w == 2 && m_x == m_cols - 1) {
    if (!m_modes.autowrap) return;
    // A wide character does not fit the one column left. That column is erased in the pen's
    // background, after breaking up a wide character that ended there.
    repair(m_y, m_x, m_x);
    row(m_y)[m_x] = erase_cell(m_pen);
    touch(m_y, m_x + 1);
    m_x = 0;
    m_pending_wrap = false;
    line_feed();
  }
  Cell* r = row(m_y);
  repair(m_y, m_x, m_x + static_cast<int>(w));
  uint32_t fg = fg_word(m_pen.fg, m_pen.flags);
  r[m_x] = {cp, fg, bg_word(m_pen.bg, w)};
  if (w == 2) r[m_x + 1] = {0, fg, bg_word(m_pen.bg, 0)};
  touch(m_y, m_x + static_cast<int>(w));
  // Remembered for the repeat sequence; combining and joined characters have returned above and do
  // not change it.
  m_last_printed = cp;
  advance(w);
}

void Screen::put_ascii(std::string_view text) {
  while (!text.empty()) {
    // A wrap or a join is put_char's to handle; the rest of the row is filled at once.
    if (m_pending_wrap || m_join) {
      put_char(static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    // At least 1, as m_x stays below m_cols. A run that reaches the edge sets the pending wrap,
    // and the next turn hands over to put_char; with autowrap off, the remaining characters
    // overwrite the last column one by one.
    size_t n = std::min<size_t>(text.size(), m_cols - m_x);
    repair(m_y, m_x, m_x + static_cast<int>(n));
    Cell* r = row(m_y) + m_x;
    uint32_t fg = fg_word(m_pen.fg, m_pen.flags);
    uint32_t bg = bg_word(m_pen.bg, 1);
    for (size_t k = 0; k < n; ++k) r[k] = {static_cast<unsigned char>(text[k]), fg, bg};
    touch(m_y, m_x + static_cast<int>(n));
    m_last_printed = static_cast<unsigned char>(text[n - 1]);
    advance(static_cast<unsigned>(n));
    text.remove_prefix(n);
  }
}

void Screen::line_feed() {
  if (m_y == m_bottom)
    scroll_up(m_top, m_bottom, 1, true);
  else if (m_y + 1 < m_rows)
    ++m_y;
}

void Screen::scroll_up(int top, int bottom, int n, bool keep_history) {
  int count = std::min(n, bottom - top + 1);
  if (count <= 0) return;
  // Rows become history just when the whole main screen scrolls, and must be packed before the
  // rotation and erase below reuse them.
  if (keep_history && top == 0 && bottom == m_rows - 1 && !m_stash)
    for (int k = 0; k < count; ++k) m_scrollback.push_row(row(top + k), row_extent(top + k));
  // With four rows in order 0 1 2 3 and a count of 1, the order becomes 1 2 3 0, and grid row 0 is
  // then erased to serve as the new bottom row.
  auto first = m_order.begin() + top;
  std::rotate(first, first + count, m_order.begin() + bottom + 1);
  for (int y = bottom - count + 1; y <= bottom; ++y) erase_row(y);
}

void Screen::scroll_down(int top, int bottom, int n) {
  int count = std::min(n, bottom - top + 1);
  if (count <= 0) return;
  auto last = m_order.begin() + bottom + 1;
  // The rows pushed past the bottom come round to the top and are erased there; none of them goes
  // to the history.
  std::rotate(m_order.begin() + top, last - count, last);
  for (int y = top; y < top + count; ++y) erase_row(y);
}

}  // namespace bm::agent
