#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mission {

// Cuts of UTF-8 text by characters (Unicode scalar values), not bytes.
std::string first_chars(std::string_view text, std::size_t count);
std::string_view last_chars(std::string_view text, std::size_t count);

// The lines of git's output, trimmed, empty ones left out.
std::vector<std::string> nonempty_trimmed_lines(std::string_view text);

// A JSON number that reads as a signed 64-bit integer (no fraction, not past its range).
std::optional<std::int64_t> json_int64(const Json* value);

}  // namespace bm::mission
