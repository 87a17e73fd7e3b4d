/*
 * Reads UTF-8 by code point in both directions and cuts text into words, lines and tails.
 * code_point_at decodes through utf8proc, and code_point_before and white_space_words build on it.
 * Its length 0 stands for the end of the text as well as for bytes that do not decode, so a loop
 * over it must move on by itself. The views returned point into the caller's text and last as long
 * as that does.
 */
#include "system/text_scan.h"

#include <optional>
#include <utf8proc.h>

#include "system/text.h"

namespace bm::system {

bool is_word_code_point(char32_t cp) { return cp == U'_' || is_alphanumeric_code_point(cp); }

std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {0, 0};
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  // utf8proc_iterate reports invalid bytes as a negative length, which must not reach the unsigned
  // cast below.
  if (n <= 0) return {0, 0};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

std::optional<char32_t> code_point_before(std::string_view text, std::size_t at) {
  if (at == 0 || at > text.size()) return std::nullopt;
  // Steps back over at most three continuation bytes (10xxxxxx), as a sequence has four bytes at
  // most.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto [cp, n] = code_point_at(text, start);
  // The sequence must end exactly at `at`. For "a" and a stray 0x80 with `at` 2, the step back
  // finds "a", which ends at 1, so the result is nothing.
  if (n == 0 || start + n != at) return std::nullopt;
  return cp;
}

std::string_view tail_code_points(std::string_view text, std::size_t count) {
  std::size_t at = text.size();
  std::size_t seen = 0;
  while (at > 0 && seen < count) {
    --at;
    // Walking back, a character's lead byte comes last, so counting there keeps the cut off the
    // middle of a sequence.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(at);
}

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at <= text.size();) {
    auto [cp, n] = code_point_at(text, at);
    // The end of the text counts as white space, which closes the last word. A byte that does not
    // decode counts as part of a word.
    bool space = at == text.size() || (n > 0 && is_unicode_space(cp));
    if (!space && start == std::string_view::npos) start = at;
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    }
    if (at == text.size()) break;
    at += n > 0 ? n : 1;
  }
  return out;
}

std::vector<std::string> nonempty_trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  // The trimmed view points into a line that dies with the loop, hence the copy into `out`.
  for (const auto& line : lines_of(text))
    if (auto trimmed = trim(line); !trimmed.empty()) out.emplace_back(trimmed);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C and becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace bm::system
