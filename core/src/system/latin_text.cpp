/*
 * Answers yes-or-no questions about the letters in a UTF-8 text. The tests hand a predicate to
 * any_code_point, which decodes the text and stops at the first match; is_english_text combines
 * two such passes.
 */
#include "system/latin_text.h"

#include <utf8proc.h>

#include "system/text.h"

namespace bm::system {
namespace {

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool alphabetic(char32_t c) { return system::is_alphabetic_code_point(c); }

bool latin(char32_t c) { return (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF); }
bool non_latin_letter(char32_t c) { return c >= 0xAA && alphabetic(c) && !latin(c); }

template <typename F>
bool any_code_point(std::string_view text, F&& test) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0, len = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < len) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, len - pos, &cp);
    // A byte that does not decode is skipped alone, so letters after it are still found.
    if (n <= 0) {
      ++pos;
      continue;
    }
    if (test(static_cast<char32_t>(cp))) return true;
    pos += n;
  }
  return false;
}

}  // namespace

bool has_ascii_letter(std::string_view text) { return any_code_point(text, ascii_letter); }
bool has_non_latin_letter(std::string_view text) { return any_code_point(text, non_latin_letter); }
// "Café" passes, since é lies in the Latin ranges; "123" fails for want of an ASCII letter.
bool is_english_text(std::string_view text) { return has_ascii_letter(text) && !has_non_latin_letter(text); }
bool has_letter(std::string_view text) {
  return any_code_point(text, [](char32_t c) { return ascii_letter(c) || (c > 0xA9 && alphabetic(c)); });
}

}  // namespace bm::system
