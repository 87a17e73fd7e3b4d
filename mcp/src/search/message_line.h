#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace bm::mcp::search {

// A channel message line as the search reads it: author, text, time (Unix seconds),
// whether it is never a hit, and the id of the message it answers.
struct MessageLine {
  std::string author;
  std::string text;
  double date = 0;
  bool never_hit = false;
  std::optional<std::uint64_t> reply_to;
};

// An object or the positional array [a, t, d, n, r]; "missing field a", "duplicate
// field t", ... for a line that is not one.
[[nodiscard]] std::expected<MessageLine, std::string> read_message_line(std::string_view line);

}  // namespace bm::mcp::search
