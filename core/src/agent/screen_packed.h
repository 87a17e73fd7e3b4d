// The compact byte form of screen rows: a run table of colours and style, then the
// row's text without its trailing blanks. Widths are not stored; they follow from the
// text when a row is unpacked.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/screen_cell.h"

namespace bm::agent {

// Reused by every pack so that packing allocates nothing in the steady state.
struct PackScratch {
  struct Run {
    uint32_t end;
    uint32_t fg;  // fg word without the width bits: kind, style, payload
    uint32_t bg;  // bg word with the width bits cleared
  };
  std::vector<Run> runs;
  std::string text;     // a buffer the row's text is written into, longer than the text
  std::string cluster;  // one cluster's text on its way into the row's
  void release();
};

// Appends the packed form of the first n cells to out.
void pack_row(const Cell* cells, size_t n, std::string& out, PackScratch& scratch);
// Fills exactly n cells from a packed row.
void unpack_row(std::string_view packed, size_t n, Cell* out);
std::vector<Cell> unpack_row(std::string_view packed, size_t n);

struct PackedRun {
  Pen pen;
  std::string_view text;
};

// Walks the runs of a packed row in order; a row without a run table is one default run.
class RunReader {
 public:
  explicit RunReader(std::string_view packed);
  bool next(PackedRun& run);
  std::string_view text() const { return m_text; }

 private:
  std::string_view m_table;
  std::string_view m_text;
  size_t m_pos = 0;
  size_t m_start = 0;
  bool m_plain = false;
};

// A whole grid, one packed row after another, top row first.
struct PackedRows {
  std::string bytes;
  std::vector<std::pair<uint32_t, uint32_t>> rows;  // offset, length
  size_t count() const { return rows.size(); }
  std::string_view row(size_t i) const { return std::string_view(bytes).substr(rows[i].first, rows[i].second); }
};

PackedRows pack_grid(const Cell* grid, size_t rows, size_t cols, PackScratch& scratch);
// Unpacks into rows × cols cells; rows beyond the stored ones become blank.
void unpack_grid(const PackedRows& packed, Cell* grid, size_t rows, size_t cols);

}  // namespace bm::agent
