#pragma once
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// Small text helpers over UTF-8.

bool is_valid_utf8(std::string_view text);
// The length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}
// The value of one hexadecimal digit of either case, -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// The Unicode white space characters (White_Space).
bool is_unicode_space(char32_t c);
// Whether any character of the text is Unicode white space.
bool has_unicode_space(std::string_view text);
// Every run of Unicode white space as one blank, none at the ends.
std::string collapse_white_space(std::string_view text);
// The text without Unicode white space at both ends.
std::string_view trim(std::string_view text);
// The texts between each "[[" and the next "]]", in order: the inner parts of wiki-style
// links. An unclosed "[[" ends the scan.
std::vector<std::string_view> double_bracket_texts(std::string_view text);
// The text without ASCII blanks, tabs, carriage returns, line feeds, form feeds and
// vertical tabs at both ends.
std::string_view trim_ascii_space(std::string_view text);
// Unicode lower case of every character (invalid bytes kept as they are).
std::string to_lower(std::string_view text);
// Only A to Z lowered.
std::string to_lower_ascii(std::string_view text);
// The lines of a text, each without its line feed and a carriage return before it; the
// last line feed ends the last line, so "a\n" is one line and "" none.
std::vector<std::string> lines_of(std::string_view text);
// Cuts the text up to the next line feed off `rest` and returns it (without the line feed).
std::string_view next_line(std::string_view& rest);
// Skips ASCII blanks in `rest`, then cuts the word that follows off it and returns it;
// empty when only blanks are left.
std::string_view next_word(std::string_view& rest);
// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Decimal digits with an optional leading "+", fitting T; nothing for anything else
// (a sign alone, a "-", other characters, overflow).
template <typename T>
std::optional<T> parse_plus_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decimal digits with an optional leading "+" or "-", fitting T; nothing for a lone
// sign, two signs, other characters or overflow.
template <typename T>
std::optional<T> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  T value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The number of characters of UTF-8 text (bytes that start a sequence).
std::size_t utf8_char_count(std::string_view text);
// The first `count` characters of UTF-8 text (all of it when it is shorter).
std::string_view utf8_first_chars(std::string_view text, std::size_t count);
// The longest start of UTF-8 text that fits in `bytes` without cutting a character.
std::string_view utf8_prefix_within(std::string_view text, std::size_t bytes);
// The text without NUL and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) that make a shown name read other than it is.
std::string without_hidden_controls(std::string_view text);

// Unicode letters (and letter numbers), by general category.
bool is_alphabetic_code_point(char32_t cp);
// Letters and every kind of number, by general category.
bool is_alphanumeric_code_point(char32_t cp);

}  // namespace bm::system
