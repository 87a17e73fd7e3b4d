/*
 * Reads recorded outcomes into a checked set of known fields. The outcome_fields functions take
 * text or a parsed value and copy the known keys into an OutcomeFields; its getters then check one
 * field at a time and return an error sentence on a mismatch. All getters go through find, which
 * is where null becomes absent.
 */
#include "bot/outcome_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace bm::bot {

namespace {

std::string outcome_type_text(const Json& v) {
  if (v.is_string()) return "string";
  // Floats are tested before is_number, which is true for them too: 5 is "integer", 5.0 is
  // "floating point".
  if (v.is_boolean()) return "boolean";
  if (v.is_number_float()) return "floating point";
  if (v.is_number()) return "integer";
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

std::string outcome_invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", outcome_type_text(v), expected);
}

}  // namespace

// Because null is absent, a required field given as null is reported as missing. The pointer leads
// into m_fields and lives no longer than this object.
const Json* OutcomeFields::find(std::string_view key) const {
  auto it = m_fields.find(key);
  return it == m_fields.end() || it->is_null() ? nullptr : &*it;
}

// When an optional field is absent, `out` is not touched, so the caller's initial value serves as
// the default; text and count do the same.
OutcomeFields::Status OutcomeFields::flag(std::string_view key, bool& out, bool required) const {
  const Json* v = find(key);
  if (!v) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", key));
    return {};
  }
  if (!v->is_boolean()) return std::unexpected(outcome_invalid_type(*v, "a boolean"));
  out = v->get<bool>();
  return {};
}

OutcomeFields::Status OutcomeFields::text(std::string_view key, std::optional<std::string>& out, bool required) const {
  const Json* v = find(key);
  if (!v) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", key));
    return {};
  }
  if (!v->is_string()) return std::unexpected(outcome_invalid_type(*v, "a string"));
  out = v->get<std::string>();
  return {};
}

OutcomeFields::Status OutcomeFields::count(std::string_view key, std::optional<std::uint64_t>& out,
                                           bool required) const {
  const Json* v = find(key);
  if (!v) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", key));
    return {};
  }
  // Negative numbers get their own sentence: -3 is an invalid value, while 2.0 falls through to
  // the invalid type error below.
  if (v->is_number_integer() && !v->is_number_unsigned())
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", v->dump()));
  if (!v->is_number_unsigned()) return std::unexpected(outcome_invalid_type(*v, "u64"));
  out = v->get<std::uint64_t>();
  return {};
}

// An absent field is a success holding a null pointer, so callers must test the pointer as well as
// the result.
std::expected<const Json*, std::string> OutcomeFields::list(std::string_view key) const {
  const Json* v = find(key);
  if (v && !v->is_array()) return std::unexpected(outcome_invalid_type(*v, "a sequence"));
  return v;
}

std::expected<OutcomeFields, std::string> outcome_fields(const Json& value, std::span<const std::string_view> keys,
                                                         std::string_view name) {
  OutcomeFields out;
  if (value.is_object()) {
    for (std::string_view key : keys)
      if (auto it = value.find(key); it != value.end()) out.m_fields[std::string(key)] = *it;
  } else if (value.is_array()) {
    // Array values are matched to keys by position, so the order of `keys` is part of the format.
    // With three keys, two values leave the third absent and four values are refused.
    if (value.size() > keys.size())
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", value.size(), name,
                                         keys.size()));
    for (std::size_t i = 0; i < value.size(); ++i) out.m_fields[std::string(keys[i])] = value[i];
  } else {
    return std::unexpected(outcome_invalid_type(value, name));
  }
  return out;
}

std::expected<OutcomeFields, std::string> outcome_fields(std::string_view text, std::span<const std::string_view> keys,
                                                         std::string_view name) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return std::unexpected(parsed.error());
  // Checked before the fields are picked, so a repeated key refuses the record even when it is
  // unknown or nested; the first repeat is the one named.
  if (!duplicates.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicates.front().key));
  return outcome_fields(*parsed, keys, name);
}

}  // namespace bm::bot
