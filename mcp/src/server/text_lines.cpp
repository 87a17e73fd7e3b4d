/*
 * Cuts a text into views of its lines and picks the last filled ones, copying no characters.
 */
#include "server/text_lines.h"

#include <deque>

#include "system/shell_words.h"

namespace bm::mcp {
using system::split_at_any;

std::vector<std::string_view> text_lines(std::string_view text) {
  auto lines = split_at_any(text, "\n");
  // The final piece has no "\n" after it, so its "\r" stays: "a\r\nb\r" gives "a" and "b\r".
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].ends_with('\r')) lines[i].remove_suffix(1);
  return lines;
}

std::vector<std::string_view> last_lines(std::string_view text, std::size_t count) {
  std::deque<std::string_view> tail;
  for (auto line : text_lines(text)) {
    if (line.empty()) continue;
    tail.push_back(line);
    if (tail.size() > count) tail.pop_front();
  }
  return {tail.begin(), tail.end()};
}

}  // namespace bm::mcp
