/*
 * Holds the values cached for one file in a variant that is empty, one inline value or a list, and
 * moves between these forms as values come and go. store appends without looking for a duplicate,
 * so a type has to be taken out with take_typed_value before it is stored again. Taking out
 * shrinks the form again, so a list does not stay behind with a single entry.
 */
#include "hub/cache_slot.h"

namespace bm::hub {

const CachedValue* CacheSlot::find(TypeToken type) const {
  if (const auto* one = std::get_if<One>(&held)) return one->value.type == type ? &one->value : nullptr;
  if (const auto* many = std::get_if<Many>(&held))
    for (const auto& [value, size] : *many)
      if (value.type == type) return &value;
  return nullptr;
}

void CacheSlot::store(CachedValue value, std::uint64_t size) {
  if (std::holds_alternative<std::monostate>(held)) {
    held = One{size, std::move(value)};
  } else if (auto* one = std::get_if<One>(&held)) {
    // Built apart from held, because assigning to held destroys the One that the old value is
    // moved from.
    Many list;
    list.emplace_back(std::move(one->value), one->size);
    list.emplace_back(std::move(value), size);
    held = std::move(list);
  } else {
    std::get<Many>(held).emplace_back(std::move(value), size);
  }
}

std::size_t CacheSlot::count() const {
  if (std::holds_alternative<One>(held)) return 1;
  if (const auto* many = std::get_if<Many>(&held)) return many->size();
  return 0;
}

std::uint64_t CacheSlot::total_size() const {
  if (const auto* one = std::get_if<One>(&held)) return one->size;
  std::uint64_t total = 0;
  if (const auto* many = std::get_if<Many>(&held))
    for (const auto& entry : *many) total += entry.second;
  return total;
}

std::optional<std::uint64_t> take_typed_value(CacheSlot& slot, TypeToken type) {
  if (auto* one = std::get_if<CacheSlot::One>(&slot.held)) {
    if (one->value.type != type) return std::nullopt;
    std::uint64_t size = one->size;
    slot.held = std::monostate{};
    return size;
  }
  auto* many = std::get_if<CacheSlot::Many>(&slot.held);
  if (!many) return std::nullopt;
  for (auto it = many->begin(); it != many->end(); ++it) {
    if (it->first.type != type) continue;
    std::uint64_t size = it->second;
    many->erase(it);
    // A list of two that loses one becomes a One. The survivor is moved to a local first, since
    // the assignment destroys the list it sits in.
    if (many->size() == 1) {
      auto last = std::move(many->front());
      slot.held = CacheSlot::One{last.second, std::move(last.first)};
    }
    return size;
  }
  return std::nullopt;
}

}  // namespace bm::hub
