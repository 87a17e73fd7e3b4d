// Grapheme clusters that do not fit one scalar, interned once per process so a cell
// only carries a 31-bit id.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace bm::agent {

class ClusterTable {
 public:
  static constexpr size_t kMaxEntries = 1024;
  static constexpr size_t kMaxClusterBytes = 32;

  // The cell character after appending cp to ch: a plain scalar, a cluster id, or ch
  // itself when the text would pass 32 bytes.
  uint32_t intern(uint32_t ch, uint32_t cp);
  // Appends the text of a cell character (a scalar or a cluster id) to out.
  void append_text(uint32_t ch, std::string& out) const;
  size_t size() const;

 private:
  struct Entry {
    uint32_t offset;
    uint16_t length;
  };
  void append_text_locked(uint32_t ch, std::string& out) const;

  mutable std::mutex m_mutex;
  std::string m_arena;                                            // guarded by m_mutex
  std::vector<Entry> m_entries;                                   // guarded by m_mutex
  std::unordered_map<uint64_t, std::vector<uint32_t>> m_by_hash;  // guarded by m_mutex
};

// The one table every screen of the process shares.
ClusterTable& cluster_table();

inline uint32_t intern_cluster(uint32_t ch, uint32_t cp) { return cluster_table().intern(ch, cp); }
inline void cell_text(uint32_t ch, std::string& out) { cluster_table().append_text(ch, out); }

}  // namespace bm::agent
