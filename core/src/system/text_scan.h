#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::system {

// Unicode letters and digits, or "_".
bool is_word_code_point(char32_t cp);
// The code point that ends just before byte `at`, or nothing at the start of the text
// or after a byte that does not end a valid sequence.
std::optional<char32_t> code_point_before(std::string_view text, std::size_t at);
// The code point starting at byte `at` and its length in bytes (0 when invalid).
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at);
// The last `count` code points of the text, or the whole text when it is shorter.
std::string_view tail_code_points(std::string_view text, std::size_t count);
// The words of a text between runs of Unicode white space.
std::vector<std::string_view> white_space_words(std::string_view text);
// The lines of a text trimmed of white space, the empty ones left out.
std::vector<std::string> nonempty_trimmed_lines(std::string_view text);
// Appends the code point as UTF-8; NUL, surrogates and values past U+10FFFF add nothing.
void append_utf8(std::string& out, char32_t cp);

}  // namespace bm::system
