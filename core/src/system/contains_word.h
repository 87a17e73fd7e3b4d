#pragma once

#include <string_view>

namespace bm::system {

// Whether the text holds the word (or phrase) with no letter or digit right before or
// after it, compared in Unicode lower case.
bool contains_word(std::string_view text, std::string_view word);

}  // namespace bm::system
