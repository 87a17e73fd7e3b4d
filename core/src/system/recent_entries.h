#pragma once
#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace bm::system {

// The newest `limit` entries a process remembers, oldest first, for any thread.
template <typename Entry>
class RecentEntries {
 public:
  explicit RecentEntries(std::size_t limit) : m_limit(limit) {}

  // Adds the entry as the newest, dropping every held one `same` names first.
  template <typename Same>
  void put(Entry entry, Same same) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, same);
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > m_limit) m_entries.pop_front();
  }

  // The newest entry `match` takes.
  template <typename Match>
  std::optional<Entry> newest(Match match) const {
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
      if (match(*it)) return *it;
    return std::nullopt;
  }

  void clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::deque<Entry> m_entries;  // guarded by m_mutex
  std::size_t m_limit;
};

}  // namespace bm::system
