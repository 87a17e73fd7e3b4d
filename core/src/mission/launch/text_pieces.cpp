/*
 * Cuts UTF-8 text without splitting a character, breaks git output into lines, and reads JSON
 * integers with a range check.
 */
#include "mission/launch/text_pieces.h"

#include <limits>

#include "git/output.h"

namespace bm::mission {
namespace {

// The bytes of a UTF-8 character after its first have the form 10xxxxxx, so masking with 0xC0
// leaves 0x80.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if (continuation(text[i])) continue;
    // Stops at the next lead byte, so the last character keeps its continuation bytes: "éa" with
    // count 1 stops at i = 2.
    if (seen == count) break;
    ++seen;
  }
  return std::string(text.substr(0, i));
}

// The view points into the caller's text, which must outlive it.
std::string_view last_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  std::size_t i = text.size();
  while (i > 0 && seen < count) {
    --i;
    if (!continuation(text[i])) ++seen;
  }
  return text.substr(i);
}

std::vector<std::string> nonempty_trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = git::trim_text(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::optional<std::int64_t> json_int64(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Checked before the signed read, which would wrap a larger value.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return value->get<std::int64_t>();
}

}  // namespace bm::mission
