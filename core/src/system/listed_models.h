#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::system {

// A model Codex lists in its models cache: sorted by priority, then by place.
struct ListedModel {
  std::int64_t priority = 0;
  std::size_t position = 0;
  std::string slug;
  auto operator<=>(const ListedModel&) const = default;
};

// A walk over the items of the cache's `models` list, every item's position counted.
class ModelWalk {
 public:
  explicit ModelWalk(const Json& models) : m_models(models) {}
  const Json* next() {
    if (!m_models.is_array() || m_next >= m_models.size()) return nullptr;
    return &m_models[m_next++];
  }
  std::size_t position() const { return m_next == 0 ? 0 : m_next - 1; }

 private:
  const Json& m_models;
  std::size_t m_next = 0;
};

// The next item whose `visibility` is exactly "list" and whose trimmed `slug` is not
// empty; a priority that is not an integer within 64 signed bits sorts last.
std::optional<ListedModel> next_listed_model(ModelWalk& walk);

// Every listed slug of a parsed `models_cache.json`, in sorted order.
std::vector<std::string> listed_model_slugs(const Json& cache);

}  // namespace bm::system
