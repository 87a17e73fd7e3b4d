// Resizing keeps text where a terminal user expects it: a shorter screen first drops
// blank rows below the cursor, then moves top rows into the history; a taller one takes
// them back. Compaction packs an idle screen away.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/screen_cluster.h"
#include "agent/screen_model.h"

namespace bm::agent {
namespace {

// Looks at text alone: a row of spaces with a coloured background counts as blank too.
bool all_spaces(const std::vector<Cell>& row) {
  return std::all_of(row.begin(), row.end(), [](const Cell& c) {
    if (c.ch == 32) return true;
    if (!(c.ch & kClusterBit)) return false;
    std::string text;
    cell_text(c.ch, text);
    return text == " ";
  });
}

std::vector<std::vector<Cell>> split_rows(const Cell* grid, size_t rows, size_t cols) {
  std::vector<std::vector<Cell>> list;
  list.reserve(rows);
  for (size_t y = 0; y < rows; ++y) list.emplace_back(grid + y * cols, grid + (y + 1) * cols);
  return list;
}

// The grid has no row marks, so the rows must already have equal length; adjust_rows sees to that.
std::vector<Cell> join_rows(const std::vector<std::vector<Cell>>& list) {
  std::vector<Cell> grid;
  for (const auto& row : list) grid.insert(grid.end(), row.begin(), row.end());
  return grid;
}

uint16_t clamp_size(uint16_t v) { return std::clamp(v, Screen::kMinSize, Screen::kMaxSize); }

}  // namespace

// Brings the list to target rows of cols cells each and returns how far the text moved up, for the
// caller to subtract from its cursor row. The result is negative when rows came back from the
// history. Shrinking 24 rows to 20 with the cursor on row 23 removes 4 from the top and returns 4;
// with the cursor on row 10 and blank rows below, the bottom ones go and it returns 0.
int Screen::adjust_rows(RowList& list, bool keep_history, int cursor_row, uint16_t cols, uint16_t target) {
  int shift = 0;
  if (target < list.size()) {
    int taken = 0;
    while (list.size() > target) {
      int last = static_cast<int>(list.size()) - 1;
      // Each row removed from the top moves the cursor's row up by one, so cursor_row - taken is
      // its present index. The cursor's own row is not dropped here, even when blank.
      if (last > cursor_row - taken && all_spaces(list.back())) {
        list.pop_back();
        continue;
      }
      // The row enters the history at its old width, before the cut to cols below.
      if (keep_history) m_scrollback.push_row(list.front().data(), list.front().size());
      list.erase(list.begin());
      ++taken;
    }
    shift = taken;
  } else if (target > list.size() && keep_history && m_scrollback.lines() > 0) {
    size_t want = std::min<size_t>(target - list.size(), m_scrollback.lines());
    auto back = m_scrollback.take_newest(want, cols);
    shift = -static_cast<int>(back.size());
    list.insert(list.begin(), std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()));
  }
  for (auto& row : list) {
    if (row.size() > cols) {
      row.resize(cols);
      // The cut has separated a wide character from its second half, so a blank takes its place.
      if (cell_width(row.back()) == 2) row.back() = kBlankCell;
    } else {
      row.resize(cols, kBlankCell);
    }
  }
  while (list.size() < target) list.emplace_back(cols, kBlankCell);
  return shift;
}

void Screen::resize(uint16_t cols, uint16_t rows) {
  cols = clamp_size(cols);
  rows = clamp_size(rows);
  if (cols == m_cols && rows == m_rows) return;
  // The grid must be unpacked and its rows in plain order before split_rows reads it by offset.
  make_live();
  straighten_rows();
  int new_y = m_y;
  if (!m_stash) {
    auto list = split_rows(m_grid.data(), m_rows, m_cols);
    int shift = adjust_rows(list, true, m_y, cols, rows);
    m_grid = join_rows(list);
    new_y = std::max(m_y - shift, 0);
  } else {
    MainScreenStash& stash = *m_stash;
    RowList main;
    // Still the old width: m_cols may change only after both screens have been rebuilt.
    for (size_t i = 0; i < stash.rows.count(); ++i) main.push_back(unpack_row(stash.rows.row(i), m_cols));
    // The history continues the main screen, so rows are exchanged with it even while the
    // alternate screen is showing.
    int shift = adjust_rows(main, true, stash.cursor.y, cols, rows);
    auto main_grid = join_rows(main);
    stash.rows = pack_grid(main_grid.data(), rows, cols, m_scratch);
    stash.cursor.y = static_cast<uint16_t>(std::max(stash.cursor.y - shift, 0));
    // Rows leaving the top of the alternate screen are not history.
    auto list = split_rows(m_grid.data(), m_rows, m_cols);
    adjust_rows(list, false, m_y, cols, rows);
    m_grid = join_rows(list);
  }
  m_cols = cols;
  m_rows = rows;
  reset_row_order();
  m_x = std::min<uint16_t>(m_x, cols - 1);
  m_y = static_cast<uint16_t>(std::min(new_y, rows - 1));
  m_top = 0;
  m_bottom = static_cast<uint16_t>(rows - 1);
  // A pending wrap refers to the old right edge.
  m_pending_wrap = false;
}

void Screen::compact() {
  // A second call on an idle screen finds the rows packed already and must not pack the empty grid
  // over them.
  if (!m_dormant && !m_grid.empty()) {
    straighten_rows();
    m_dormant = pack_grid(m_grid.data(), m_rows, m_cols, m_scratch);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<Cell>().swap(m_grid);
  }
  // Sealing comes first so that the loose rows are in a block when compress_all runs.
  m_scrollback.seal_hot_rows();
  m_scrollback.compress_all();
  m_scrollback.shrink();
  m_scratch.release();
  if (m_params.capacity() > 64) {
    std::string().swap(m_params);
    m_params.reserve(64);
  }
  // Bytes still held here are needed later, so the buffer is freed only when empty.
  if (m_carry.empty()) std::string().swap(m_carry);
}

}  // namespace bm::agent
