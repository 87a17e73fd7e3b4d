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
inline constexpr int kJsonMaxDepth = 256;

// A key that occurred twice in one object; `path` names the enclosing keys from the
// top ("[]" for an array element). The parsed value keeps the last occurrence.
struct JsonDuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

// Parses one JSON value; only blanks, tabs, carriage returns and line feeds may
// surround it. The error is the parser's text.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text, std::vector<JsonDuplicateKey>* duplicates = nullptr);

// A JSON number that reads as a signed 64-bit integer (no fraction, not past its range).
std::optional<std::int64_t> json_int64(const Json* value);

// One JSON object whose values are all strings, as a map sorted by key; a key given
// twice keeps its last value.
[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> parse_string_map(std::string_view text);

}  // namespace bm
