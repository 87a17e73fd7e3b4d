/*
 * Checks bot names and tokens one decoded code point at a time, so the length limits count
 * characters and not bytes. The public checks share every_character and differ in their limit and
 * accepted punctuation; is_valid_bot_name also refuses reserved device names.
 */
#include "hub/bot_names.h"

#include <cstddef>

#include "system/safe_name.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::hub {
namespace {

// Every character passes `allowed` and there are 1 to `most` of them; invalid UTF-8 fails.
template <typename Allowed>
bool every_character(std::string_view text, std::size_t most, Allowed allowed) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    // A length of 0 means the bytes do not decode, and going on would never advance. The count
    // rises before the comparison, so with a limit of 32 the 33rd character fails.
    if (length == 0 || !allowed(cp) || ++count > most) return false;
    at += length;
  }
  return count > 0;
}

// For ASCII, setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61).
bool letter_or_digit(char32_t cp) { return cp < 0x80 ? (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') : system::is_alphanumeric_code_point(cp); }

}  // namespace

bool is_bot_name(std::string_view text) {
  return every_character(text, 32, [](char32_t cp) { return letter_or_digit(cp) || cp == '-' || cp == '_'; });
}

bool is_valid_bot_name(std::string_view text) { return is_bot_name(text) && !system::is_reserved_device_name(text); }

bool is_plain_token(std::string_view text) {
  return every_character(text, 64, [](char32_t cp) {
    return letter_or_digit(cp) || cp == '.' || cp == '_' || cp == '-' || cp == ':' || cp == '/';
  });
}

}  // namespace bm::hub
