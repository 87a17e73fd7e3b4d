// Reading a screen model back as text for the screen tests.
#pragma once
#include <string>
#include <vector>

#include "agent/screen_cluster.h"
#include "agent/screen_model.h"

namespace bm::agent::testing {

inline std::string cells_text(const std::vector<Cell>& cells) {
  std::string text;
  for (const Cell& c : cells)
    if (!is_continuation(c)) cell_text(c.ch, text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

inline std::string row_text(const Screen& s, int y) { return cells_text(s.row_cells(static_cast<uint16_t>(y))); }

// Every row, trailing blanks cut.
inline std::vector<std::string> screen_lines(const Screen& s) {
  std::vector<std::string> lines;
  for (int y = 0; y < s.rows(); ++y) lines.push_back(row_text(s, y));
  return lines;
}

// History lines oldest first, unpacked at the screen's width.
inline std::vector<std::string> history_lines(const Screen& s) {
  std::vector<std::string> lines;
  s.scrollback().for_each_line(
      [&](std::string_view packed) { lines.push_back(cells_text(unpack_row(packed, s.cols()))); });
  return lines;
}

inline std::string cluster_string(uint32_t ch) {
  std::string text;
  cell_text(ch, text);
  return text;
}

}  // namespace bm::agent::testing
