/*
 * Picks the models marked "list" out of a JSON model cache and returns their trimmed slugs in
 * sorted order. next_listed_model moves the caller's walk on to the next usable entry, passing
 * over malformed ones, and listed_model_slugs collects and sorts what it yields.
 */
#include "system/listed_models.h"

#include <algorithm>
#include <limits>

#include "system/text.h"

namespace bm::system {

std::optional<ListedModel> next_listed_model(ModelWalk& walk) {
  while (const Json* item = walk.next()) {
    if (!item->is_object()) continue;
    auto visibility = item->find("visibility");
    if (visibility == item->end() || !visibility->is_string() || visibility->get<std::string>() != "list") continue;
    auto slug = item->find("slug");
    if (slug == item->end() || !slug->is_string()) continue;
    std::string name(trim(slug->get<std::string>()));
    if (name.empty()) continue;
    // Stays at the maximum when the priority is missing, not an integer or too large:
    // 9223372036854775808 is one past the limit and is ignored.
    std::int64_t priority = std::numeric_limits<std::int64_t>::max();
    if (auto p = item->find("priority"); p != item->end()) {
      // An unsigned value past the signed range would wrap to a negative priority.
      if (p->is_number_unsigned()) {
        auto value = p->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          priority = static_cast<std::int64_t>(value);
      } else if (p->is_number_integer()) {
        priority = p->get<std::int64_t>();
      }
    }
    return ListedModel{priority, walk.position(), std::move(name)};
  }
  return std::nullopt;
}

std::vector<std::string> listed_model_slugs(const Json& cache) {
  // A cache of another shape gives an empty list, not an error.
  if (!cache.is_object()) return {};
  auto models = cache.find("models");
  if (models == cache.end() || !models->is_array()) return {};
  ModelWalk walk(*models);
  std::vector<ListedModel> listed;
  while (auto model = next_listed_model(walk)) listed.push_back(std::move(*model));
  // Must come before the slugs are moved out, as priority and position are dropped there.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> out;
  for (auto& model : listed) out.push_back(std::move(model.slug));
  return out;
}

}  // namespace bm::system
