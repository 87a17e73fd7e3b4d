/*
 * Converts between the stored time unit and Unix milliseconds, and tidies white space in text. The
 * two jobs share no state. collapse_spaces walks the text by the lengths decode_at returns, so
 * multi-byte blanks are recognised whole and other bytes are copied unchanged.
 */
#include "project/record_times.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace bm::project {
namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC; subtracted for storing, added back for the window.
constexpr double kUnixAt2001 = 978307200.0;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at `i` and its length in bytes; an invalid byte counts as one
// character that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  // The lead byte's high bits give the length; 0 marks a byte that cannot start a character.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
  if (length == 1) return {lead, 1};
  // The mask keeps the lead byte's payload: for three bytes 0x7F >> 3 is 0x0F, so E3 80 80 becomes
  // 0x3000, the ideographic space.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  return {code, length};
}

}  // namespace

double now_since_2001() {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (nanos < 0) return -kUnixAt2001;
  return static_cast<double>(nanos) / 1e9 - kUnixAt2001;
}

std::uint64_t window_millis(double since_2001) {
  double millis = std::round((since_2001 + kUnixAt2001) * 1000.0);
  if (std::isnan(millis) || millis <= 0) return 0;
  // As a double this rounds up to 2^63, so the comparison must be >=; converting that value back
  // to the signed type would overflow.
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (millis >= kMax) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::uint64_t>(millis);
}

std::uint64_t window_millis(std::optional<double> since_2001) { return since_2001 ? window_millis(*since_2001) : 0; }

std::string collapse_spaces(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    auto [code, length] = decode_at(text, i);
    if (is_white_space(code)) {
      // Stays false while nothing is written, which drops leading blanks; a trailing blank is
      // never followed by the push. "  a \t b " gives "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace bm::project
