#pragma once

#include <set>
#include <string>
#include <string_view>

namespace bm::system {

// The distinct words of a text, lower-cased: runs of letters, digits, "_" and "-";
// words shorter than 3 bytes are left out.
std::set<std::string> word_set(std::string_view text);

}  // namespace bm::system
