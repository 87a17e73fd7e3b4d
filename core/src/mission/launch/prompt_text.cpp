/*
 * Splits text at Unicode white space and joins the words again with single blanks; since the split
 * yields no empty words, joining needs no trimming.
 */
#include "mission/launch/prompt_text.h"

#include "system/text_scan.h"

namespace bm::mission {

namespace {

bool is_white(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    bool white = length > 0 && is_white(cp);
    // A length of 0 is treated as one byte of a word: it is copied unchanged and the loop still
    // advances.
    if (length == 0) length = 1;
    if (white) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is emptied before reuse.
      current.clear();
    } else {
      current.append(text.substr(at, length));
    }
    at += length;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (const std::string& word : split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace bm::mission
