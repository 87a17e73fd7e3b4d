#include "agent/screen_scrollback.h"

#include <algorithm>

#include "agent/screen_compress.h"

namespace bm::agent {
namespace {

constexpr size_t kMaxRecord = 65535;
constexpr size_t kHotKeepCapacity = 8192;

uint16_t record_length(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

}  // namespace

std::string block_data(const ScrollbackBlock& block) {
  return block.raw ? block.compressed : decompress_block(block.compressed);
}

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

std::string_view Scrollback::hot_row(size_t i) const {
  uint32_t offset = m_hot_offsets[i];
  return std::string_view(m_hot).substr(offset + 2, record_length(m_hot, offset));
}

void Scrollback::push_row(const Cell* cells, size_t n, PackScratch& scratch) {
  size_t start = m_hot.size();
  m_hot.append(2, '\0');
  pack_row(cells, n, m_hot, scratch);
  size_t len = m_hot.size() - start - 2;
  if (len > kMaxRecord) {
    m_hot.resize(start);
  } else {
    m_hot[start] = static_cast<char>(len & 0xFF);
    m_hot[start + 1] = static_cast<char>(len >> 8);
    m_hot_offsets.push_back(static_cast<uint32_t>(start));
    if (m_hot_offsets.size() >= kBlockLines) seal_hot_rows();
  }
  while (lines() > kMaxLines) drop_oldest();
}

void Scrollback::drop_oldest() {
  if (m_blocks.empty()) {
    m_hot_offsets.pop_front();
    return;
  }
  ScrollbackBlock& oldest = m_blocks.front();
  ++oldest.dropped;
  --m_compressed;
  if (oldest.dropped >= oldest.lines) {
    if (oldest.raw) m_raw_bytes -= oldest.compressed.size();
    m_blocks.pop_front();
  }
}

void Scrollback::compress(ScrollbackBlock& block) {
  if (!block.raw) return;
  m_raw_bytes -= block.compressed.size();
  block.compressed = compress_block(block.compressed);
  block.raw = false;
}

void Scrollback::bound_raw() {
  for (auto& block : m_blocks) {
    if (m_raw_bytes <= kRawBytes) return;
    compress(block);
  }
}

void Scrollback::compress_all() {
  for (auto& block : m_blocks) compress(block);
}

void Scrollback::seal_hot_rows() {
  if (m_hot_offsets.empty()) return;
  uint32_t first = m_hot_offsets.front();
  if (first > 0) {
    m_hot.erase(0, first);
    for (auto& offset : m_hot_offsets) offset -= first;
  }
  size_t c = m_hot_offsets.size();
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
}

void Scrollback::shrink() {
  if (m_hot.empty()) std::string().swap(m_hot);
  m_hot_offsets.shrink_to_fit();
  m_blocks.shrink_to_fit();
}

void Scrollback::for_each_line(const std::function<void(std::string_view)>& fn) const {
  for (const auto& block : m_blocks) {
    std::string data = block_data(block);
    for (auto record : block_records(data, block.dropped)) fn(record);
  }
  for (size_t i = 0; i < m_hot_offsets.size(); ++i) fn(hot_row(i));
}

void Scrollback::visit_newest_first(const std::function<bool(std::string_view)>& fn) const {
  for (size_t i = m_hot_offsets.size(); i-- > 0;)
    if (!fn(hot_row(i))) return;
  for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
    std::string data = block_data(*it);
    auto records = block_records(data, it->dropped);
    for (auto r = records.rbegin(); r != records.rend(); ++r)
      if (!fn(*r)) return;
  }
}

std::vector<std::vector<Cell>> Scrollback::take_newest(size_t count, size_t cols) {
  std::vector<std::vector<Cell>> taken;  // newest first while collecting
  while (taken.size() < count && lines() > 0) {
    size_t wanted = count - taken.size();
    if (!m_hot_offsets.empty()) {
      size_t cut = 0;
      for (size_t k = 0; k < wanted && !m_hot_offsets.empty(); ++k) {
        taken.push_back(unpack_row(hot_row(m_hot_offsets.size() - 1), cols));
        cut = m_hot_offsets.back();
        m_hot_offsets.pop_back();
      }
      m_hot.resize(m_hot_offsets.empty() ? 0 : cut);
      continue;
    }
    ScrollbackBlock block = std::move(m_blocks.back());
    m_blocks.pop_back();
    size_t live = block.lines - block.dropped;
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
