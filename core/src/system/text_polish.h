#pragma once
#include <string>
#include <string_view>

namespace bm::system {

// Small text passes that the message style rules build on.

// The text as code points; a byte that is not part of valid UTF-8 becomes U+FFFD.
std::u32string to_utf32(std::string_view text);
std::string to_utf8(std::u32string_view text);
// The text without Unicode white space at its end, or at its start.
std::string_view trim_end(std::string_view text);
std::string_view trim_start(std::string_view text);

// Every doubled "**", "__" and "~~" taken out, walking from the start ("***" keeps one).
std::string strip_emphasis_markers(std::string_view text);
// "# " to "###### " off the start of a line, with the white space after them.
std::string strip_heading_marks(std::string_view line);
// Every en dash, em dash or horizontal bar (two bars count as one), with the white
// space around it, becomes the separator.
std::string replace_dashes(std::string_view text, std::string_view separator);

}  // namespace bm::system
