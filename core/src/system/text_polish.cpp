/*
 * Converts text between UTF-8 and code points, and strips or rewrites marks and white space in it.
 * Decoding goes through code_point_at and encoding through append_utf8, so white space is judged
 * by whole characters, while the ASCII marks are matched byte by byte. The trimming functions
 * return views into the caller's text, which must outlive them; the others build new strings.
 */
#include "system/text_polish.h"

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::system {

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // A length of 0 means the byte here does not decode. It gives one U+FFFD and decoding resumes
    // at the next byte, so two bad bytes give two replacements.
    auto [cp, n] = code_point_at(text, at);
    if (n == 0) {
      out.push_back(0xFFFD);
      ++at;
      continue;
    }
    out.push_back(cp);
    at += n;
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  // append_utf8 adds nothing for NUL, so a NUL that to_utf32 decoded is lost on the way back.
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::string_view trim_end(std::string_view text) {
  while (auto cp = code_point_before(text, text.size())) {
    if (!is_unicode_space(*cp)) break;
    // code_point_before gives the value without its length, so encoding it again tells how many
    // bytes to cut.
    std::string one;
    append_utf8(one, *cp);
    text.remove_suffix(one.size());
  }
  return text;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    auto [cp, n] = code_point_at(text, 0);
    if (n == 0 || !is_unicode_space(cp)) break;
    text.remove_prefix(n);
  }
  return text;
}

std::string strip_emphasis_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c == '*' || c == '_' || c == '~') && i + 1 < text.size() && text[i + 1] == c) {
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string strip_heading_marks(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  // Seven marks, marks alone, or marks with no white space after them, as in "#tag", leave the
  // line as it is.
  if (hashes == 0 || hashes > 6 || hashes == line.size()) return std::string(line);
  auto [cp, n] = code_point_at(line, hashes);
  if (n == 0 || !is_unicode_space(cp)) return std::string(line);
  std::size_t at = hashes;
  while (at < line.size()) {
    auto [next, len] = code_point_at(line, at);
    if (len == 0 || !is_unicode_space(next)) break;
    at += len;
  }
  return std::string(line.substr(at));
}

std::string replace_dashes(std::string_view text, std::string_view separator) {
  std::u32string in = to_utf32(text);
  std::u32string sep = to_utf32(separator);
  std::u32string out;
  out.reserve(in.size());
  auto is_dash = [](char32_t c) { return c == 0x2013 || c == 0x2014 || c == 0x2015; };
  std::size_t i = 0;
  while (i < in.size()) {
    // Only the input's own blanks around a dash go: a separator just written keeps its.
    std::size_t next = i;
    while (next < in.size() && is_unicode_space(in[next])) ++next;
    if (next == in.size() || !is_dash(in[next])) {
      // White space that no dash follows is copied along with the character that ends it.
      out.append(in, i, next - i);
      if (next < in.size()) out.push_back(in[next]);
      i = next + 1;
      continue;
    }
    // Moves to the second bar, so that the skip below starts after both.
    if (in[next] == 0x2015 && next + 1 < in.size() && in[next + 1] == 0x2015) ++next;
    i = next + 1;
    while (i < in.size() && is_unicode_space(in[i])) ++i;
    // With the separator ", ", "a – b" becomes "a, b"; two en dashes in a row would write it
    // twice.
    out += sep;
  }
  return to_utf8(out);
}

}  // namespace bm::system
