#pragma once
#include <string_view>

namespace bm::project {

// Whether a text is the board's Suggested column title in one of the languages the
// board names it in; compared byte for byte.
bool is_suggested_column(std::string_view text);

}  // namespace bm::project
