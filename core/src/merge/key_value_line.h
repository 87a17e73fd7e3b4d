#pragma once
#include <string>
#include <string_view>
#include <variant>

namespace bm::merge {

// How a keyed line separates its key from its value.
enum class KeyValueStyle { quoted_comma, quoted_equals, bare };

struct PassiveLine {};
struct KeyedLine {
  std::string key;    // from the line's start through the end of the key, indentation included
  std::string value;  // trimmed; a comma-style value without its one trailing ","
  KeyValueStyle style = KeyValueStyle::bare;
};
struct RefusedLine {};
using KeyValueLine = std::variant<PassiveLine, KeyedLine, RefusedLine>;

// Reads one line of a region (its line feed and carriage returns ignored) as a blank or
// comment line, a key with its value, or a refusal.
KeyValueLine read_key_value_line(std::string_view line);

}  // namespace bm::merge
