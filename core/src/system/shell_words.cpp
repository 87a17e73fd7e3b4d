/*
 * Splits command text into segments and words by single characters, without shell quoting rules: a
 * separator inside quotes still splits.
 */
#include "system/shell_words.h"

namespace bm::system {

std::vector<std::string_view> split_at_any(std::string_view text, std::string_view marks) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Allowing `start` at the very end keeps the last empty piece: "a;" gives "a" and "", and an
  // empty text gives one empty piece.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(marks, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> shell_segments(std::string_view text) { return split_at_any(text, "\n;&|()"); }

std::vector<std::string> shell_words(std::string_view segment) {
  std::vector<std::string> out;
  for (auto word : split_at_any(segment, " \t\r")) {
    if (word.empty()) continue;
    // The length test leaves a lone quote as it is.
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
      word = word.substr(1, word.size() - 2);
    out.emplace_back(word);
  }
  return out;
}

}  // namespace bm::system
