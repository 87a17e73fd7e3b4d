/*
 * Searches lower-cased copies of both texts and accepts a hit only when the code points on either
 * side are not alphanumeric.
 */
#include "system/contains_word.h"

#include <optional>
#include <string>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::system {

bool contains_word(std::string_view text_in, std::string_view word_in) {
  std::string text = system::to_lower(text_in);
  std::string word = system::to_lower(word_in);
  // An empty word would otherwise be found at every position.
  if (word.empty()) return false;
  // A rejected hit moves the search on by one byte: in "concat cat" the hit at 3 follows "n", and
  // the one at 7 counts.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    std::optional<char32_t> before = code_point_before(text, at);
    if (before && is_alphanumeric_code_point(*before)) continue;
    std::size_t end = at + word.size();
    if (end < text.size()) {
      auto [after, length] = code_point_at(text, end);
      if (length > 0 && is_alphanumeric_code_point(after)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace bm::system
