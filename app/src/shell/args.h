#pragma once
#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::app::shell {

// Reads window-command arguments by their camelCase key, with the framework's
// argument error texts.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <typename T>
std::expected<T, std::string> required_arg(const Json& args, std::string_view key, std::string_view command) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return std::unexpected(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
  try {
    return it->template get<T>();
  } catch (const std::exception& e) {
    return std::unexpected(invalid_args(key, command, e.what()));
  }
}

// An absent key and null both read as no value.
template <typename T>
std::expected<std::optional<T>, std::string> optional_arg(const Json& args, std::string_view key,
                                                          std::string_view command) {
  if (!args.is_object()) return std::optional<T>();
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>();
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const std::exception& e) {
    return std::unexpected(invalid_args(key, command, e.what()));
  }
}

}  // namespace bm::app::shell
