// History of lines that scrolled off the top of the main screen: the newest up to 64
// lines stay as packed records ("hot rows"), older ones sit in compressed blocks of up
// to 64 lines. At most 2000 lines are kept.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/screen_cell.h"
#include "agent/screen_packed.h"

namespace bm::agent {

struct ScrollbackBlock {
  std::string compressed;  // records: 16-bit little-endian length, then a packed row
  uint16_t lines = 0;
  uint16_t dropped = 0;  // leading records no longer part of the history
  // The records as they are, not compressed yet: during a burst of output most blocks
  // leave the history before anyone reads them, so they are compressed only when the
  // output pauses or the uncompressed ones grow past a bound.
  bool raw = false;
};

// A block's records, decompressed when they are compressed.
std::string block_data(const ScrollbackBlock& block);

class Scrollback {
 public:
  static constexpr size_t kMaxLines = 2000;
  static constexpr size_t kBlockLines = 64;
  // Bytes of uncompressed blocks kept before the oldest of them are compressed.
  static constexpr size_t kRawBytes = 256 * 1024;

  void push_row(const Cell* cells, size_t n, PackScratch& scratch);
  void seal_hot_rows();
  // Compresses every block still held uncompressed.
  void compress_all();
  void clear();
  // Gives back spare storage once the hot rows are sealed.
  void shrink();

  size_t lines() const { return m_compressed + m_hot_offsets.size(); }
  size_t hot_count() const { return m_hot_offsets.size(); }
  size_t compressed_count() const { return m_compressed; }
  const std::deque<ScrollbackBlock>& blocks() const { return m_blocks; }
  std::string_view hot_row(size_t i) const;

  // Every line oldest first, as packed rows.
  void for_each_line(const std::function<void(std::string_view)>& fn) const;
  // Lines newest first until fn returns false.
  void visit_newest_first(const std::function<bool(std::string_view)>& fn) const;
  // Removes up to count of the newest lines and returns them unpacked at width cols,
  // oldest first.
  std::vector<std::vector<Cell>> take_newest(size_t count, size_t cols);

 private:
  void drop_oldest();
  void compress(ScrollbackBlock& block);
  // Keeps the uncompressed blocks within kRawBytes, oldest compressed first.
  void bound_raw();

  std::deque<ScrollbackBlock> m_blocks;  // oldest first
  std::string m_hot;
  std::deque<uint32_t> m_hot_offsets;  // each points at a record's length field
  size_t m_compressed = 0;
  size_t m_raw_bytes = 0;  // in blocks still uncompressed
};

// The live records of one block, oldest first.
std::vector<std::string_view> block_records(std::string_view decompressed, size_t dropped);

}  // namespace bm::agent
