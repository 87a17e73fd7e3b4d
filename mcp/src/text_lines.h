#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bm::mcp {

// The lines of a text (a line ends at "\n"; the "\r" before it is dropped), empty ones
// included, as views into the text.
std::vector<std::string_view> text_lines(std::string_view text);
// The last `count` lines that are not empty, in order.
std::vector<std::string_view> last_lines(std::string_view text, std::size_t count);

// Command pieces of a shell line, cut at line ends, ";", "&", "|" and parentheses.
std::vector<std::string_view> shell_segments(std::string_view text);
// The blank-separated words of one piece, a pair of surrounding quotes taken off.
std::vector<std::string> shell_words(std::string_view segment);

}  // namespace bm::mcp
