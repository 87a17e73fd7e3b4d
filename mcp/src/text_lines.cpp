/*
 * Cuts text into lines, shell pieces and words, all through split_at. Except for shell_words,
 * which copies, the results are views, so the text must outlive them.
 */
#include "text_lines.h"

#include <deque>

namespace bm::mcp {
namespace {

// The condition is <= so that a mark at the very end still yields a last empty piece: "a\n" gives
// "a" and "", and an empty text gives one empty piece.
std::vector<std::string_view> split_at(std::string_view text, std::string_view marks) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(marks, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  auto lines = split_at(text, "\n");
  // The last piece has no "\n" after it, so its "\r" stays.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].ends_with('\r')) lines[i].remove_suffix(1);
  return lines;
}

std::vector<std::string_view> last_lines(std::string_view text, std::size_t count) {
  std::deque<std::string_view> tail;
  for (auto line : text_lines(text)) {
    if (line.empty()) continue;
    tail.push_back(line);
    // Holds at most count views; a count of 0 returns nothing.
    if (tail.size() > count) tail.pop_front();
  }
  return {tail.begin(), tail.end()};
}

std::vector<std::string_view> shell_segments(std::string_view text) { return split_at(text, "\n;&|()"); }

std::vector<std::string> shell_words(std::string_view segment) {
  std::vector<std::string> out;
  for (auto word : split_at(segment, " \t\r")) {
    // Tested before the quotes come off, so a quoted empty word is kept.
    if (word.empty()) continue;
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
      word = word.substr(1, word.size() - 2);
    out.emplace_back(word);
  }
  return out;
}

}  // namespace bm::mcp
