#include "system/short_text.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace bm::system {
namespace {

struct Table {
  std::shared_mutex mutex;
  // Slots are written once, before `count` is raised past them, and never moved, so
  // readers of an id need no lock.
  std::unique_ptr<std::string[]> slots = std::make_unique<std::string[]>(kShortTextMaxEntries);
  std::atomic<std::size_t> count{0};
  std::unordered_map<std::string_view, std::uint16_t> ids;  // views into slots; guarded by mutex
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

ShortText intern_short_text(std::string_view text) {
  if (text.size() > kShortTextMaxBytes) return std::string(text);
  Table& t = table();
  {
    std::shared_lock lock(t.mutex);
    if (auto it = t.ids.find(text); it != t.ids.end()) return it->second;
  }
  std::unique_lock lock(t.mutex);
  if (auto it = t.ids.find(text); it != t.ids.end()) return it->second;
  std::size_t n = t.count.load(std::memory_order_relaxed);
  if (n >= kShortTextMaxEntries) return std::string(text);
  t.slots[n] = std::string(text);
  auto id = static_cast<std::uint16_t>(n + 1);
  t.ids.emplace(t.slots[n], id);
  t.count.store(n + 1, std::memory_order_release);
  return id;
}

std::string_view short_text(std::uint16_t id) {
  Table& t = table();
  if (id == 0 || id > t.count.load(std::memory_order_acquire)) return {};
  return t.slots[id - 1];
}

std::size_t short_text_count() { return table().count.load(std::memory_order_acquire); }

}  // namespace bm::system
