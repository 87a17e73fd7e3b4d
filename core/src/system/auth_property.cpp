/*
 * Looks up one property in a text of name=value tokens, walking it once from the front and
 * stopping at the first match.
 */
#include "system/auth_property.h"

#include <optional>

#include "system/text.h"

namespace bm::system {

std::optional<std::string> auth_property_value(std::string_view text, std::string_view name) {
  const std::string wanted = to_lower_ascii(name);
  std::string_view rest = text;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!rest.empty()) {
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !blank(rest[end])) ++end;
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    // Only the first equals sign splits, so "key=a=b" gives "a=b".
    auto eq = token.find('=');
    if (eq == std::string_view::npos || to_lower_ascii(token.substr(0, eq)) != wanted) continue;
    std::string_view value = token.substr(eq + 1);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // "key=" and "key=\"\"" give an empty string, which callers can tell from an absent property.
    return to_lower_ascii(value);
  }
  return std::nullopt;
}

}  // namespace bm::system
