// A shell command line read just far enough to name the programs it runs; no expansion.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// The pieces between any of the marks, empty ones included, as views into the text.
std::vector<std::string_view> split_at_any(std::string_view text, std::string_view marks);
// Command pieces of a shell line, cut at line ends, ";", "&", "|" and parentheses.
std::vector<std::string_view> shell_segments(std::string_view text);
// The blank-separated words of one piece, a pair of surrounding quotes taken off.
std::vector<std::string> shell_words(std::string_view segment);

}  // namespace bm::system
