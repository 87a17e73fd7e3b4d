/*
 * Squeezes text onto one line, then keeps its start (clip_line) or its end (tail_line).
 */
#include "bot/ref_record.h"


#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

constexpr std::size_t kTailChars = 200;

std::string one_line(std::string_view text) { return system::collapse_white_space(text); }

}  // namespace

std::string clip_line(std::string_view text, std::size_t max_chars) {
  std::string line = one_line(text);
  if (system::utf8_char_count(line) <= max_chars) return line;
  if (max_chars == 0) return {};
  // Leaves room for the ellipsis, so the result stays within max_chars: "abcdefg" with 5 becomes
  // "abcd…".
  std::string out(system::utf8_first_chars(line, max_chars - 1));
  out += "…";
  return out;
}

std::string tail_line(std::string_view text) {
  std::string line = one_line(text);
  return std::string(system::tail_code_points(line, kTailChars));
}

}  // namespace bm::bot
