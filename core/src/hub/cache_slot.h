#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace bm::hub {

// Tells record types apart at run time: a cached value is only handed out as its type.
using TypeToken = const void*;
template <typename T>
TypeToken type_token() {
  static const char tag = 0;
  return &tag;
}

// A shared value that knows its type.
struct CachedValue {
  TypeToken type = nullptr;
  std::shared_ptr<const void> value;
};

// One file cache entry's values: at most one of each type, each with its size in bytes.
// Most files are only ever decoded one way, so a single value is held without a list.
struct CacheSlot {
  struct One {
    std::uint64_t size = 0;
    CachedValue value;
  };
  using Many = std::vector<std::pair<CachedValue, std::uint64_t>>;  // in the order stored, two or more
  std::variant<std::monostate, One, Many> held;

  const CachedValue* find(TypeToken type) const;
  // Stores a value whose type the slot does not hold (take_typed_value it out first).
  void store(CachedValue value, std::uint64_t size);
  std::size_t count() const;
  std::uint64_t total_size() const;
};

// Takes the value of that type out of the slot; gives its size, or nothing when the slot
// held none of that type.
std::optional<std::uint64_t> take_typed_value(CacheSlot& slot, TypeToken type);

}  // namespace bm::hub
