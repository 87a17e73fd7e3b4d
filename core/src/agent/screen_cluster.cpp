/*
 * Stores character sequences too long for one scalar once each, in a shared arena, and hands out
 * ids that fit a cell's ch word. Entries are only ever added, so an id stays valid; one mutex
 * guards arena, entries and hash index.
 */
#include "agent/screen_cluster.h"

#include <string_view>

#include "agent/screen_cell.h"
#include "system/hash.h"
#include "system/text_scan.h"

namespace bm::agent {

ClusterTable& cluster_table() {
  static ClusterTable table;
  return table;
}

// The caller must hold the mutex, which intern already does; locking again here would deadlock.
void ClusterTable::append_text_locked(uint32_t ch, std::string& out) const {
  if (ch & kClusterBit) {
    uint32_t index = ch & ~kClusterBit;
    if (index < m_entries.size()) out.append(m_arena, m_entries[index].offset, m_entries[index].length);
    return;
  }
  system::append_utf8(out, ch);
}

void ClusterTable::append_text(uint32_t ch, std::string& out) const {
  if (!(ch & kClusterBit)) {
    system::append_utf8(out, ch);
    return;
  }
  std::lock_guard lock(m_mutex);
  append_text_locked(ch, out);
}

size_t ClusterTable::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

uint32_t ClusterTable::intern(uint32_t ch, uint32_t cp) {
  std::lock_guard lock(m_mutex);
  std::string text;
  append_text_locked(ch, text);
  system::append_utf8(text, cp);
  if (text.size() > kMaxClusterBytes) return ch;
  size_t pos = 0;
  uint32_t first = text.empty() ? 0 : next_scalar(text, pos);
  // A lone scalar is its own id and needs no entry.
  if (pos == text.size()) return first;

  uint64_t hash = system::fnv1a64(text);
  auto& bucket = m_by_hash[hash];
  for (uint32_t index : bucket) {
    const Entry& e = m_entries[index];
    // Compares the text itself, since different texts can share a hash.
    if (std::string_view(m_arena).substr(e.offset, e.length) == text) return index | kClusterBit;
  }
  // A full table falls back to the first scalar, dropping the marks, and removes the empty bucket
  // the lookup created.
  if (m_entries.size() >= kMaxEntries || m_arena.size() + text.size() >= (uint64_t{1} << 32)) {
    if (bucket.empty()) m_by_hash.erase(hash);
    return first;
  }
  auto index = static_cast<uint32_t>(m_entries.size());
  m_entries.push_back({static_cast<uint32_t>(m_arena.size()), static_cast<uint16_t>(text.size())});
  m_arena += text;
  bucket.push_back(index);
  return index | kClusterBit;
}

}  // namespace bm::agent
