#pragma once
#include <string_view>

namespace bm::system {

// Letter tests behind the English rule for git texts and the display-title rule: a
// letter is an ASCII letter or an alphabetic character above U+00A9; the Latin ranges
// are U+00C0 to U+024F and U+1E00 to U+1EFF.
bool has_ascii_letter(std::string_view text);
// An alphabetic character at or above U+00AA outside the Latin ranges.
bool has_non_latin_letter(std::string_view text);
// At least one ASCII letter and no letter outside ASCII and the Latin ranges.
bool is_english_text(std::string_view text);
// Whether the text holds any letter by the same rule.
bool has_letter(std::string_view text);

}  // namespace bm::system
