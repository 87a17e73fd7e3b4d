/*
 * Splits text into a set of words by collecting code points until a separator: "Re-run it now"
 * gives "now" and "re-run".
 */
#include "system/word_set.h"

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::system {

std::set<std::string> word_set(std::string_view text) {
  std::set<std::string> words;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) {
      std::string word = to_lower(trim(current));
      // Counts bytes, not letters, so a two-letter word of two-byte letters is kept.
      if (word.size() >= 3) words.insert(std::move(word));
      current.clear();
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = code_point_at(text, at);
    if (length == 0) {
      flush();
      // Where no code point is decoded, one byte is skipped as a separator; without this step the
      // loop would never end.
      ++at;
      continue;
    }
    if (cp == '_' || cp == '-' || is_alphanumeric_code_point(cp))
      current.append(text.substr(at, length));
    else
      flush();
    at += length;
  }
  // Stores a word that runs to the end of the text.
  flush();
  return words;
}

}  // namespace bm::system
