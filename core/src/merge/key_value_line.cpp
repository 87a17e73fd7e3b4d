/*
 * Sorts one line of text into passive, keyed or refused, with no state between calls. After its
 * indentation, a line that opens with a double quote is read as a quoted key followed by ":" or
 * "="; any other must open with a bare key. The key keeps its indentation, while the value is
 * trimmed at both ends.
 */
#include "merge/key_value_line.h"

namespace bm::merge {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool bare_key_char(unsigned char c) {
  // Bytes of multi-byte UTF-8 sequences stand for non-ASCII letters and numbers.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c >= 0x80;
}

}  // namespace

KeyValueLine read_key_value_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto trimmed = trim(line);
  if (trimmed.empty()) return PassiveLine{};
  for (std::string_view lead : {"//", "#", "/*", "*", ";", "<!--"})
    if (trimmed.starts_with(lead)) return PassiveLine{};
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  // The index is in range, since the trimmed line was found not empty above.
  if (line[start] == '"') {
    // A backslash skips the character after it, so an escaped quote does not end the key. The skip
    // can step past the end, hence the >= test below.
    std::size_t i = start + 1;
    while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
    if (i >= line.size()) return RefusedLine{};
    std::string key(line.substr(0, i + 1));
    std::size_t sep = i + 1;
    while (sep < line.size() && (line[sep] == ' ' || line[sep] == '\t')) ++sep;
    if (sep >= line.size()) return RefusedLine{};
    auto rest = trim(line.substr(sep + 1));
    if (line[sep] == ':') {
      // `"a": 1,` gives the value `1`. A value that ends by opening a list or object goes on in
      // later lines, so it is refused.
      if (rest.ends_with(',')) rest.remove_suffix(1);
      if (rest.empty() || rest.ends_with('[') || rest.ends_with('{')) return RefusedLine{};
      return KeyedLine{std::move(key), std::string(rest), KeyValueStyle::quoted_comma};
    }
    if (line[sep] == '=' && rest.ends_with(';'))
      return KeyedLine{std::move(key), std::string(rest), KeyValueStyle::quoted_equals};
    return RefusedLine{};
  }
  std::size_t end = start;
  while (end < line.size() && bare_key_char(static_cast<unsigned char>(line[end]))) ++end;
  if (end == start) return RefusedLine{};
  std::size_t sep = end;
  while (sep < line.size() && (line[sep] == ' ' || line[sep] == '\t')) ++sep;
  if (sep >= line.size() || (line[sep] != ':' && line[sep] != '=')) return RefusedLine{};
  // A bare value keeps its trailing comma: `port: 80,` gives `port` and `80,`.
  return KeyedLine{std::string(line.substr(0, end)), std::string(trim(line.substr(sep + 1))), KeyValueStyle::bare};
}

}  // namespace bm::merge
