#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bm::mission {

// The words of a text between runs of Unicode white space (line breaks included).
std::vector<std::string> split_white_space(std::string_view text);
// Every run of white space made one blank, the ends trimmed.
std::string collapse_white_space(std::string_view text);

}  // namespace bm::mission
