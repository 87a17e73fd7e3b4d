#pragma once
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::system {

// The kinds of value a tool argument may ask for.
enum class ArgumentKind { text, number };

// How an agent would name the kind of a JSON value.
inline std::string_view kind_of_value(const Json& value) {
  if (value.is_string()) return "text";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "true or false";
  if (value.is_array()) return "a list";
  return "an object";
}

// Why a tool could not use the argument `key` of its arguments object: given as a
// value of another kind ("Argument "id" must be a number, not a string"), or else
// missing (absent, null, or of the right kind but unusable, such as empty text).
// `detail` follows the reason, before the closing full stop (": what it is for").
inline std::string argument_problem(const Json& arguments, std::string_view key, ArgumentKind kind,
                                    std::string_view detail = {}) {
  const Json* given = nullptr;
  if (arguments.is_object())
    if (auto it = arguments.find(key); it != arguments.end() && !it->is_null()) given = &*it;
  // A tool's number arguments take true and false as 1 and 0.
  const bool right_kind = !given || (kind == ArgumentKind::text ? given->is_string()
                                                                : given->is_number() || given->is_boolean());
  if (right_kind) return fmt::format("Missing argument \"{}\"{}.", key, detail);
  return fmt::format("Argument \"{}\" must be {}, not {}{}.", key, kind == ArgumentKind::text ? "text" : "a number",
                     kind_of_value(*given), detail);
}

}  // namespace bm::system
