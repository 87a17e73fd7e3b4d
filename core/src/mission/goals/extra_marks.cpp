/*
 * Looks marks up by key among a mission's extra keys. Text and booleans are type-checked before
 * `get`, which throws on a mismatch; `extra_true` gives false for a missing mark and a stored
 * false alike.
 */
#include "mission/goals/extra_marks.h"

#include <optional>

namespace bm::mission {

std::optional<std::string> extra_text(const hub::Mission& mission, std::string_view key) {
  const Json* value = mission.extra.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool extra_true(const hub::Mission& mission, std::string_view key) {
  const Json* value = mission.extra.find(key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> extra_integer(const hub::Mission& mission, std::string_view key) {
  return json_int64(mission.extra.find(key));
}

}  // namespace bm::mission
