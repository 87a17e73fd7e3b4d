/*
 * Turns bytes into percent escapes and back, with one decoder behind both public decoding calls,
 * which differ only in whether a malformed escape is kept as text or ends the decoding.
 */
#include "system/percent.h"

#include "system/text.h"

namespace bm::system {
namespace {

// The byte of the escape whose digits start at `at`, or -1.
int escape_value(std::string_view text, std::size_t at, const PercentDecoding& decoding) {
  if (at + 2 > text.size()) return -1;
  int high = hex_digit_value(text[at]), low = hex_digit_value(text[at + 1]);
  // The sign stands where the high digit would, so "%+F" gives 15.
  if (decoding.signed_escapes && text[at] == '+' && low >= 0) return low;
  if (high < 0 || low < 0) return -1;
  // "%41" gives 4 * 16 + 1 = 65, the letter "A".
  return high * 16 + low;
}

std::optional<std::string> decode(std::string_view text, const PercentDecoding& decoding, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      int value = escape_value(text, i + 1, decoding);
      if (value >= 0) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
      if (strict) return std::nullopt;
    }
    // Only a literal "+" gets here; one decoded from "%2B" was appended above and stays a plus.
    out += c == '+' && decoding.plus_is_blank ? ' ' : c;
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view bytes, const PercentKept& kept, PercentSpace space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (kept.keeps(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space == PercentSpace::plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The optional holds a value here, since only strict decoding returns nothing.
std::string percent_decode(std::string_view text, PercentDecoding decoding) { return *decode(text, decoding, false); }

std::optional<std::string> percent_decode_strict(std::string_view text, PercentDecoding decoding) {
  return decode(text, decoding, true);
}

}  // namespace bm::system
