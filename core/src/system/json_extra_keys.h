#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::system {

// The keys of a JSON object that its record does not type, in the order they first
// appeared; they are written back after the record's own keys. A repeated key keeps its
// first place and its last value.
class ExtraKeys {
 public:
  using Entry = std::pair<std::string, Json>;

  bool empty() const { return m_entries.empty(); }
  std::size_t size() const { return m_entries.size(); }
  auto begin() const { return m_entries.begin(); }
  auto end() const { return m_entries.end(); }

  const Json* find(std::string_view key) const {
    for (const auto& [name, value] : m_entries)
      if (name == key) return &value;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // A new key goes to the end; an existing one keeps its place and takes the value.
  void set(std::string_view key, Json value) {
    for (auto& [name, held] : m_entries) {
      if (name == key) {
        held = std::move(value);
        return;
      }
    }
    m_entries.emplace_back(std::string(key), std::move(value));
  }

  // The last entry moves into the removed entry's place.
  bool remove(std::string_view key) {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].first != key) continue;
      if (i + 1 != m_entries.size()) m_entries[i] = std::move(m_entries.back());
      m_entries.pop_back();
      return true;
    }
    return false;
  }

  bool operator==(const ExtraKeys&) const = default;

 private:
  std::vector<Entry> m_entries;
};

}  // namespace bm::system
