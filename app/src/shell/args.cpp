#include "shell/args.h"

#include <fmt/format.h>

#include "system/json_writer.h"

namespace bm::app::shell {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_field_reason(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_reason(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string invalid_length_reason(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant_reason(std::string_view word, std::span<const std::string_view> words) {
  std::string expected;
  if (words.empty()) {
    expected = "there are no variants";
  } else if (words.size() == 1) {
    expected = fmt::format("`{}`", words[0]);
  } else if (words.size() == 2) {
    expected = fmt::format("`{}` or `{}`", words[0], words[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", words[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", word, expected);
}

std::expected<std::string, std::string> required_word(const Json& args, std::string_view key, std::string_view command,
                                                      std::span<const std::string_view> words) {
  auto word = required_arg<std::string>(args, key, command);
  if (!word) return word;
  for (std::string_view allowed : words)
    if (*word == allowed) return word;
  return std::unexpected(invalid_args(key, command, unknown_variant_reason(*word, words)));
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      return "string " + system::json_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

}  // namespace bm::app::shell
