#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "system/json.h"

namespace bm::app::shell {

// Reads window-command arguments by their camelCase key, with the framework's
// argument error texts ("invalid args `key` for command `name`: reason").
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// How a sent value is named in a refusal: "integer `5`", "boolean `true`", "map", ...
std::string describe_json_value(const Json& value);

// The reasons a record argument or a closed word set is refused with, in the JSON
// reader's words: "missing field `area`", "duplicate field `area`", "invalid length 3,
// expected struct Line with 2 elements", "unknown variant `x`, expected `move` or `copy`".
std::string missing_field_reason(std::string_view field);
std::string duplicate_field_reason(std::string_view field);
std::string invalid_length_reason(std::size_t length, std::string_view expected);
std::string unknown_variant_reason(std::string_view word, std::span<const std::string_view> words);

// A required text that must be one of the listed words.
[[nodiscard]] std::expected<std::string, std::string> required_word(const Json& args, std::string_view key,
                                                                    std::string_view command,
                                                                    std::span<const std::string_view> words);

// Reads one value as T, or gives the reader's reason ("invalid type: …, expected …").
// T: std::string, bool, signed and unsigned integers, double, std::vector of those,
// or Json (any value).
template <typename T>
[[nodiscard]] std::expected<T, std::string> read_json_as(const Json& value);

template <typename T>
[[nodiscard]] std::expected<T, std::string> required_arg(const Json& args, std::string_view key, std::string_view command) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return std::unexpected(invalid_args(key, command, "command " + std::string(command) + " missing required key " +
                                                          std::string(key)));
  auto value = read_json_as<T>(*it);
  if (!value) return std::unexpected(invalid_args(key, command, value.error()));
  return value;
}

// An absent key and null both read as no value.
template <typename T>
[[nodiscard]] std::expected<std::optional<T>, std::string> optional_arg(const Json& args, std::string_view key,
                                                          std::string_view command) {
  if (!args.is_object()) return std::optional<T>();
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>();
  auto value = read_json_as<T>(*it);
  if (!value) return std::unexpected(invalid_args(key, command, value.error()));
  return std::optional<T>(std::move(*value));
}

namespace detail {
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {
  using element = T;
};

template <typename T>
constexpr const char* expected_name() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (is_vector<T>::value) return "a sequence";
  else return "a value";
}
}  // namespace detail

template <typename T>
[[nodiscard]] std::expected<T, std::string> read_json_as(const Json& value) {
  auto wrong_type = [&] {
    return std::unexpected("invalid type: " + describe_json_value(value) + ", expected " +
                           detail::expected_name<T>());
  };
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return wrong_type();
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return wrong_type();
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) return wrong_type();
    return value.get<double>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.is_number_integer()) return wrong_type();
    bool fits = value.is_number_unsigned()
                    ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                    : (std::is_signed_v<T> ? value.get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                                                 value.get<int64_t>() <= static_cast<int64_t>(std::numeric_limits<T>::max())
                                           : value.get<int64_t>() >= 0 &&
                                                 static_cast<uint64_t>(value.get<int64_t>()) <=
                                                     static_cast<uint64_t>(std::numeric_limits<T>::max()));
    if (!fits)
      return std::unexpected("invalid value: " + describe_json_value(value) + ", expected " +
                             detail::expected_name<T>());
    return value.get<T>();
  } else if constexpr (detail::is_vector<T>::value) {
    if (!value.is_array()) return wrong_type();
    T out;
    for (const auto& item : value) {
      auto element = read_json_as<typename detail::is_vector<T>::element>(item);
      if (!element) return std::unexpected(element.error());
      out.push_back(std::move(*element));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no reader for this argument type");
  }
}

}  // namespace bm::app::shell
