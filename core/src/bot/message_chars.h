#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::bot {

// The character and line passes of the message style rules. Each is a plain function of
// its text (and, where it takes one, the language code).

bool is_korean_code(std::string_view language);    // "ko" or "ko-..."
bool is_japanese_code(std::string_view language);  // exactly "ja"
bool joins_without_space(std::string_view language);  // Chinese ("zh...") and Japanese

struct SanitizedText {
  std::string text;
  std::vector<std::string> rules;  // of "markdown", "jargon", "emoji", "dash", "typography"
};

// Links, backticks, emphasis, escapes, bare addresses, emoji, dashes and Korean or
// Japanese typography, then spacing and marks; trimmed.
SanitizedText sanitize_message_text(std::string_view text, std::string_view language);

std::string strip_bare_urls(std::string_view text);
std::string unescape_markdown(std::string_view text);
// One mark of each run of "!" and "?", one space for each run of white space, no space
// before a closing mark.
std::string normalize_spacing_and_marks(std::string_view text);
// Lines that open or close a code fence left out; the lines inside stay.
std::string drop_code_fences(std::string_view text);
std::string strip_list_marker(std::string_view line);
bool is_numbered_item(std::string_view line);
// Two or more tokens like "1." or "12)" in one line are taken out; the flag says so.
std::pair<std::string, bool> strip_step_numbers(std::string_view line);
std::string strip_leading_separators(std::string_view text);

}  // namespace bm::bot
