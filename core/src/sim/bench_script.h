#pragma once
// The builders of a task's reference script: the tool calls a model would make, in the
// Json shape the app tools take, so each task file writes only its own steps.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::sim::script {

inline Json object(std::initializer_list<std::pair<const char*, Json>> keys) {
  Json o = Json::object();
  for (const auto& [key, value] : keys) o[key] = value;
  return o;
}
inline Json list(std::vector<Json> items) {
  Json all = Json::array();
  for (auto& s : items) all.push_back(std::move(s));
  return all;
}
inline Json click(std::string target) { return object({{"action", "click"}, {"target", std::move(target)}}); }
inline Json type(std::string target, std::string text) {
  return object({{"action", "type"}, {"target", std::move(target)}, {"text", std::move(text)}});
}
inline Json app_do(std::vector<Json> steps) { return object({{"tool", "app_do"}, {"steps", list(std::move(steps))}}); }
inline Json read() { return object({{"tool", "get_app_state"}}); }
inline Json read_find(std::string words) { return object({{"tool", "get_app_state"}, {"find", std::move(words)}}); }

}  // namespace bm::sim::script
