// History of lines that scrolled off the top of the main screen: the newest up to 64
// lines stay as packed records ("hot rows"), older ones sit in compressed blocks of up
// to 64 lines. At most 2000 lines are kept.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
  // Cells of rows kept unpacked while output streams (about 2 MiB).
  static constexpr size_t kWaitingCells = 176 * 1024;

  // Takes a row that scrolled off. It is packed only when the history is read or the
  // rows waiting unpacked pass their bound, so a burst's rows that leave the history
  // unread are never packed.
  void push_row(const Cell* cells, size_t n);
  void seal_hot_rows();
  // Compresses every block still held uncompressed.
  void compress_all();
  void clear();
  // Gives back spare storage once the hot rows are sealed.
  void shrink();

  // Every reader first packs the waiting rows, so what it sees is the history as if
  // each row had been packed when it scrolled off.
  size_t lines() const {
    settle();
    return stored_lines();
  }
  size_t hot_count() const {
    settle();
    return m_hot_offsets.size();
  }
  size_t compressed_count() const {
    settle();
    return m_compressed;
  }
  const std::deque<ScrollbackBlock>& blocks() const {
    settle();
    return m_blocks;
  }
  std::string_view hot_row(size_t i) const {
    settle();
    return stored_hot_row(i);
  }
  // Rows still unpacked; for tests.
  size_t waiting_rows() const { return m_waiting.size(); }

  // Every line oldest first, as packed rows.
  void for_each_line(const std::function<void(std::string_view)>& fn) const;
  // Lines newest first until fn returns false.
  void visit_newest_first(const std::function<bool(std::string_view)>& fn) const;
  // Removes up to count of the newest lines and returns them unpacked at width cols,
  // oldest first.
  std::vector<std::vector<Cell>> take_newest(size_t count, size_t cols);

 private:
  struct WaitingRow {
    const Cell* cells;  // in the front chunk, or the one after when first
    size_t n;
    bool first;  // the first row of its chunk
  };
  size_t stored_lines() const { return m_compressed + m_hot_offsets.size(); }
  std::string_view stored_hot_row(size_t i) const;
  // Packs the waiting rows into the history, oldest first.
  void settle() const {
    if (!m_waiting.empty()) store_waiting();
  }
  void store_waiting() const;
  void pop_waiting() const;
  // A row that leaves the history before it can be read: it takes its place in the
  // blocks' line count as an empty record.
  void store_unread_row() const;
  void store_row(const Cell* cells, size_t n) const;
  void store_record(size_t start) const;
  void drop_oldest() const;
  void compress(ScrollbackBlock& block) const;
  // Keeps the uncompressed blocks within kRawBytes, oldest compressed first.
  void bound_raw() const;
  void seal_stored() const;

  // Mutable: readers settle the waiting rows into the same history they stand for.
  mutable std::deque<ScrollbackBlock> m_blocks;  // oldest first
  mutable std::string m_hot;
  mutable std::deque<uint32_t> m_hot_offsets;  // each points at a record's length field
  mutable size_t m_compressed = 0;
  mutable size_t m_raw_bytes = 0;  // in blocks still uncompressed
  // Rows newer than every stored line, oldest first, at most kMaxLines of them.
  mutable std::deque<WaitingRow> m_waiting;
  mutable size_t m_waiting_cells = 0;
  // The waiting rows' cells, in chunks freed as their rows are taken; one kept spare.
  // Mapped straight from the system, so a burst's chunks leave no holes in the heap.
  struct ChunkUnmap {
    void operator()(Cell* chunk) const;
  };
  using Chunk = std::unique_ptr<Cell[], ChunkUnmap>;
  static Chunk map_chunk();
  mutable std::deque<Chunk> m_chunks;
  mutable size_t m_chunk_used = 0;  // cells taken in the newest chunk
  mutable Chunk m_spare;
  mutable PackScratch m_scratch;
};

// The live records of one block, oldest first.
std::vector<std::string_view> block_records(std::string_view decompressed, size_t dropped);

}  // namespace bm::agent
