/*
 * Splits recipient text into pieces, takes the address out of each and drops what cannot be used
 * as one. split_addresses runs each piece through parse_mailbox and then smtp_address_ok;
 * parse_mailbox itself checks nothing.
 */
#include "mail/addresses.h"

#include "system/text.h"

namespace bm::mail {
namespace {

using system::trim;

// Strips every quote at either end, without needing a matching pair.
std::string_view unquote(std::string_view text, bool single_too) {
  while (text.size() >= 1 && (text.front() == '"' || (single_too && text.front() == '\''))) text.remove_prefix(1);
  while (text.size() >= 1 && (text.back() == '"' || (single_too && text.back() == '\''))) text.remove_suffix(1);
  return text;
}

// The code point at i of UTF-8 text, and its length; invalid bytes read one at a time.
std::pair<unsigned, std::size_t> code_point(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  // The lead byte gives the length, and the mask below keeps its payload bits. "é" is C3 A9:
  // length 2, C3 & 1F = 3, then 3 << 6 | 29 = E9.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) return {c, 1};
  unsigned cp = c & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

}  // namespace

std::pair<std::string, std::string> parse_mailbox(std::string_view text) {
  std::size_t open = text.rfind('<');
  // The last "<" counts, so one inside the display name does no harm. Without a ">" after it the
  // whole text is taken as a bare address.
  std::size_t close = open == std::string_view::npos ? open : text.find('>', open);
  if (close != std::string_view::npos) {
    std::string address(trim(text.substr(open + 1, close - open - 1)));
    std::string name(trim(unquote(trim(text.substr(0, open)), true)));
    if (name.empty()) name = address;
    return {name, address};
  }
  std::string bare(trim(unquote(trim(text), false)));
  return {bare, bare};
}

bool smtp_address_ok(std::string_view address) {
  if (address.empty()) return false;
  for (std::size_t i = 0; i < address.size();) {
    // Whole code points are tested, so continuation bytes between 80 and 9F are not taken for
    // control characters.
    auto [cp, n] = code_point(address, i);
    if (system::is_unicode_space(static_cast<char32_t>(cp)) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == '<' || cp == '>') return false;
    i += n;
  }
  return true;
}

std::vector<std::string> split_addresses(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find_first_of(",;", start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string address = parse_mailbox(piece).second;
    if (address.find('@') != std::string::npos && smtp_address_ok(address)) out.push_back(std::move(address));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace bm::mail
