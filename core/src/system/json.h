#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm {

// Insertion-ordered objects: files are written back with their keys in the order read.
using Json = nlohmann::ordered_json;

// Outside JSON nests at most this deep; deeper text is refused rather than parsed.
// Both readers (parse_json and the typed JsonReader) keep to this one limit.
inline constexpr int kJsonMaxDepth = 128;

// The UTF-8 byte-order mark an editor may put before a saved file's text.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The text without one leading UTF-8 byte-order mark.
constexpr std::string_view without_utf8_bom(std::string_view text) {
  return text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text;
}

// A key that occurred twice in one object; `path` names the enclosing keys from the
// top ("[]" for an array element). The parsed value keeps the last occurrence.
struct JsonDuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

// Parses one JSON value; only blanks, tabs, carriage returns and line feeds may
// surround it (a NUL byte is no end of the text), and one leading byte-order mark is
// skipped. The error is the parser's text.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text, std::vector<JsonDuplicateKey>* duplicates = nullptr);

// A JSON number that reads as a signed 64-bit integer (no fraction, not past its range).
std::optional<std::int64_t> json_int64(const Json* value);

// One JSON object whose values are all strings, as a map sorted by key; a key given
// twice keeps its last value.
[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> parse_string_map(std::string_view text);

}  // namespace bm
