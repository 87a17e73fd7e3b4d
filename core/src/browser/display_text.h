#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bm::browser {

// Outside text (titles, addresses, profile names, page text) made safe for answers and
// the log. All counts are in characters, never bytes.

// One line of at most `max_chars` characters: tab, line feed and carriage return become
// blanks, other control characters go, the ends are trimmed (after the cut, no mark).
std::string clean_display_text(std::string_view text, std::size_t max_chars);

// Page text tidied: lines trimmed, control characters gone, runs of blank lines shrunk to
// one, none at the start or the end.
std::string normalize_page_text(std::string_view text);

// One window of a long page text, for reading it in pieces by offset.
struct TextPage {
  std::optional<std::uint64_t> next_offset;  // only when more text follows
  std::string text;
  std::uint64_t offset = 0;  // as asked
  std::uint64_t returned = 0;
  std::uint64_t total = 0;
  bool truncated = false;  // exactly when next_offset is there
};

// 8,000 characters without a maximum (or with 0); a given maximum is capped at 32,000.
TextPage text_page(std::string_view text, std::uint64_t offset, bool max_chars_given, std::uint64_t max_chars);

}  // namespace bm::browser
