#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "system/shell_words.h"

namespace bm::mcp {

// The lines of a text (a line ends at "\n"; the "\r" before it is dropped), empty ones
// included, as views into the text.
std::vector<std::string_view> text_lines(std::string_view text);
// The last `count` lines that are not empty, in order.
std::vector<std::string_view> last_lines(std::string_view text, std::size_t count);

using system::shell_segments;
using system::shell_words;

}  // namespace bm::mcp
