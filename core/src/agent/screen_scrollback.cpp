/*
 * Keeps the rows that left the screen in three stages: copied cells waiting in mapped chunks,
 * packed records in one hot buffer, and sealed blocks whose data is plain at first and compressed
 * later. Rows pass through the stages oldest first, so blocks are older than hot rows and hot rows
 * older than waiting ones. Packing is put off so that pushing a row is mostly a copy, and a row
 * that would soon be dropped need not be packed. Reading, taking back and sealing call settle()
 * first and then deal with the last two stages. Const methods move rows between stages too, so
 * even a read changes the stored form.
 */
#include "agent/screen_scrollback.h"

#include <functional>
#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "agent/screen_compress.h"

namespace bm::agent {
namespace {

// The largest length the two-byte prefix of a record can express.
constexpr size_t kMaxRecord = 65535;
constexpr size_t kHotKeepCapacity = 8192;
// Cells of one chunk of waiting rows (192 KiB); a row of the widest screen fits.
constexpr size_t kChunkCells = 16 * 1024;

uint16_t record_length(std::string_view bytes, size_t offset) {
  // Low byte first: the bytes 0x2C 0x01 give 300. The casts to uint8_t keep bytes from 0x80 up
  // from turning negative.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

}  // namespace

std::string block_data(const ScrollbackBlock& block) {
  // While raw is set, the field compressed holds plain data.
  return block.raw ? block.compressed : decompress_block(block.compressed);
}

// The views point into data, which must outlive them. Dropped records are still in the data and
// must be walked, as each length leads to the next record.
std::vector<std::string_view> block_records(std::string_view data, size_t dropped) {
  std::vector<std::string_view> records;
  size_t pos = 0;
  for (size_t k = 0; pos + 2 <= data.size(); ++k) {
    size_t len = record_length(data, pos);
    if (pos + 2 + len > data.size()) break;
    if (k >= dropped) records.push_back(data.substr(pos + 2, len));
    pos += 2 + len;
  }
  return records;
}

std::string_view Scrollback::stored_hot_row(size_t i) const {
  uint32_t offset = m_hot_offsets[i];
  return std::string_view(m_hot).substr(offset + 2, record_length(m_hot, offset));
}

// The size must match the one in map_chunk.
void Scrollback::ChunkUnmap::operator()(Cell* chunk) const { ::munmap(chunk, kChunkCells * sizeof(Cell)); }

Scrollback::Chunk Scrollback::map_chunk() {
  void* at = ::mmap(nullptr, kChunkCells * sizeof(Cell), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  return Chunk(static_cast<Cell*>(at));
}

void Scrollback::push_row(const Cell* cells, size_t n) {
  if (n > kChunkCells) {
    // A row too big for a chunk is packed at once, so the waiting rows must go before it to keep
    // the order.
    settle();
    store_row(cells, n);
    return;
  }
  // A row is not split between chunks. With 80 cells a row, 204 rows fill 16320 of the 16384 cells
  // and the next one opens a new chunk; its first flag later tells pop_waiting that the chunk
  // before it is finished.
  bool first = m_chunks.empty() || m_chunk_used + n > kChunkCells;
  if (first) {
    m_chunks.push_back(m_spare ? std::move(m_spare) : map_chunk());
    m_chunk_used = 0;
  }
  Cell* at = m_chunks.back().get() + m_chunk_used;
  std::copy_n(cells, n, at);
  m_chunk_used += n;
  m_waiting.push_back({at, n, first});
  m_waiting_cells += n;
  // The oldest waiting row has as many newer ones behind it as the history holds.
  if (m_waiting.size() > kMaxLines) {
    store_unread_row();
    pop_waiting();
  }
  // Limits the memory of waiting rows by packing the oldest.
  while (m_waiting_cells > kWaitingCells) {
    store_row(m_waiting.front().cells, m_waiting.front().n);
    pop_waiting();
  }
}

// The row's cells must have been stored or given up by now, since its chunk may be released or
// reused here.
void Scrollback::pop_waiting() const {
  m_waiting_cells -= m_waiting.front().n;
  m_waiting.pop_front();
  if (m_waiting.empty()) {
    // One finished chunk is kept for push_row, which saves mapping a new one.
    m_spare = std::move(m_chunks.back());
    m_chunks.clear();
    m_chunk_used = 0;
  } else if (m_waiting.front().first) {
    m_spare = std::move(m_chunks.front());
    m_chunks.pop_front();
  }
}

void Scrollback::store_waiting() const {
  while (!m_waiting.empty()) {
    store_row(m_waiting.front().cells, m_waiting.front().n);
    pop_waiting();
  }
}

void Scrollback::store_row(const Cell* cells, size_t n) const {
  size_t start = m_hot.size();
  // Reserves the length prefix, which store_record fills in once the packed size is known.
  m_hot.append(2, '\0');
  pack_row(cells, n, m_hot, m_scratch);
  if (m_hot.size() - start - 2 > kMaxRecord) {
    // Too long for the prefix: the buffer returns to its former size and the row is left out of
    // the history.
    m_hot.resize(start);
    return;
  }
  store_record(start);
}

void Scrollback::store_unread_row() const {
  // Rows of at most 1000 cells always pack under the record limit, so the row would
  // have been kept; an all-blank row stands in for it.
  size_t start = m_hot.size();
  // A braced list, because a string literal would end at its first zero byte. The record then
  // counts and seals like any other.
  m_hot.append({'\x02', '\0', '\0', '\0'});
  store_record(start);
}

void Scrollback::store_record(size_t start) const {
  size_t len = m_hot.size() - start - 2;
  m_hot[start] = static_cast<char>(len & 0xFF);
  m_hot[start + 1] = static_cast<char>(len >> 8);
  m_hot_offsets.push_back(static_cast<uint32_t>(start));
  if (m_hot_offsets.size() >= kBlockLines) seal_stored();
  while (stored_lines() > kMaxLines) drop_oldest();
}

void Scrollback::drop_oldest() const {
  if (m_blocks.empty()) {
    // Only the offset goes; the bytes stay in front of the buffer until seal_stored cuts them off.
    m_hot_offsets.pop_front();
    return;
  }
  ScrollbackBlock& oldest = m_blocks.front();
  // Records are not cut out of a block's data but counted as dropped; the block goes once all its
  // lines are.
  ++oldest.dropped;
  --m_compressed;
  if (oldest.dropped >= oldest.lines) {
    if (oldest.raw) m_raw_bytes -= oldest.compressed.size();
    m_blocks.pop_front();
  }
}

void Scrollback::compress(ScrollbackBlock& block) const {
  if (!block.raw) return;
  // The plain size must be subtracted before the compressed data replaces it.
  m_raw_bytes -= block.compressed.size();
  block.compressed = compress_block(block.compressed);
  block.raw = false;
}

void Scrollback::bound_raw() const {
  // Starts with the oldest, so the newest block, which seal_stored may still extend, stays plain
  // longest.
  for (auto& block : m_blocks) {
    if (m_raw_bytes <= kRawBytes) return;
    compress(block);
  }
}

void Scrollback::compress_all() {
  settle();
  for (auto& block : m_blocks) compress(block);
}

void Scrollback::seal_hot_rows() {
  settle();
  seal_stored();
}

void Scrollback::seal_stored() const {
  if (m_hot_offsets.empty()) return;
  uint32_t first = m_hot_offsets.front();
  // Bytes before the first offset belong to dropped rows. They must go, because a block is read
  // from its first byte.
  if (first > 0) {
    m_hot.erase(0, first);
    for (auto& offset : m_hot_offsets) offset -= first;
  }
  size_t c = m_hot_offsets.size();
  // Small batches join the newest block while it has room, so that frequent sealing does not leave
  // many tiny blocks.
  if (!m_blocks.empty() && m_blocks.back().dropped == 0 && m_blocks.back().lines + c <= kBlockLines) {
    ScrollbackBlock& newest = m_blocks.back();
    if (newest.raw) {
      newest.compressed += m_hot;
      m_raw_bytes += m_hot.size();
    } else {
      std::string data = decompress_block(newest.compressed);
      data += m_hot;
      newest.compressed = compress_block(data);
    }
    newest.lines = static_cast<uint16_t>(newest.lines + c);
  } else {
    m_raw_bytes += m_hot.size();
    m_blocks.push_back({m_hot, static_cast<uint16_t>(c), 0, true});
  }
  bound_raw();
  // Counts the live lines of all blocks, plain ones included.
  m_compressed += c;
  m_hot_offsets.clear();
  m_hot.clear();
  if (m_hot.capacity() > kHotKeepCapacity) std::string().swap(m_hot);
}

void Scrollback::clear() {
  std::deque<ScrollbackBlock>().swap(m_blocks);
  std::deque<uint32_t>().swap(m_hot_offsets);
  std::string().swap(m_hot);
  m_compressed = 0;
  m_raw_bytes = 0;
  // Waiting rows point into the chunks, so the two are emptied together.
  std::deque<WaitingRow>().swap(m_waiting);
  m_waiting_cells = 0;
  m_chunks.clear();
  m_chunk_used = 0;
  m_spare.reset();
}

void Scrollback::shrink() {
  settle();
  // Comes after settle(), which can leave a finished chunk behind as the spare.
  m_spare.reset();
  m_scratch.release();
  if (m_hot.empty()) std::string().swap(m_hot);
  m_hot_offsets.shrink_to_fit();
  m_blocks.shrink_to_fit();
}

void Scrollback::for_each_line(const std::function<void(std::string_view)>& fn) const {
  settle();
  for (const auto& block : m_blocks) {
    // One block is unpacked at a time, and the views given to fn end with it; fn must copy what it
    // wants to keep.
    std::string data = block_data(block);
    for (auto record : block_records(data, block.dropped)) fn(record);
  }
  for (size_t i = 0; i < m_hot_offsets.size(); ++i) fn(stored_hot_row(i));
}

void Scrollback::visit_newest_first(const std::function<bool(std::string_view)>& fn) const {
  settle();
  // Hot rows are the newest. Blocks are unpacked only as the walk reaches them, so a caller that
  // stops early saves that work.
  for (size_t i = m_hot_offsets.size(); i-- > 0;)
    if (!fn(stored_hot_row(i))) return;
  for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
    std::string data = block_data(*it);
    auto records = block_records(data, it->dropped);
    for (auto r = records.rbegin(); r != records.rend(); ++r)
      if (!fn(*r)) return;
  }
}

// Removes up to count rows from the new end and returns them oldest first, unpacked to cols cells.
std::vector<std::vector<Cell>> Scrollback::take_newest(size_t count, size_t cols) {
  settle();
  std::vector<std::vector<Cell>> taken;  // newest first while collecting
  while (taken.size() < count && lines() > 0) {
    size_t wanted = count - taken.size();
    if (!m_hot_offsets.empty()) {
      size_t cut = 0;
      for (size_t k = 0; k < wanted && !m_hot_offsets.empty(); ++k) {
        taken.push_back(unpack_row(stored_hot_row(m_hot_offsets.size() - 1), cols));
        // The start of the last row taken becomes the new end of the buffer: with offsets 0, 40
        // and 90, taking two rows leaves 40 bytes.
        cut = m_hot_offsets.back();
        m_hot_offsets.pop_back();
      }
      m_hot.resize(m_hot_offsets.empty() ? 0 : cut);
      continue;
    }
    ScrollbackBlock block = std::move(m_blocks.back());
    m_blocks.pop_back();
    size_t live = block.lines - block.dropped;
    // The whole block leaves the counts here; records that are not taken count as hot rows again
    // below.
    m_compressed -= live;
    if (block.raw) m_raw_bytes -= block.compressed.size();
    std::string data = block_data(block);
    auto records = block_records(data, block.dropped);
    size_t use = std::min(wanted, records.size());
    for (size_t k = 0; k < use; ++k) taken.push_back(unpack_row(records[records.size() - 1 - k], cols));
    if (records.size() > use) {
      // The older live records stay in the history as hot rows.
      m_hot.clear();
      m_hot_offsets.clear();
      for (size_t k = 0; k < records.size() - use; ++k) {
        // The records are written anew with fresh offsets, so the block's dropped ones are not
        // carried over.
        m_hot_offsets.push_back(static_cast<uint32_t>(m_hot.size()));
        auto len = static_cast<uint16_t>(records[k].size());
        m_hot.push_back(static_cast<char>(len & 0xFF));
        m_hot.push_back(static_cast<char>(len >> 8));
        m_hot += records[k];
      }
    }
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

}  // namespace bm::agent
