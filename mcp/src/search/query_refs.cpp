/*
 * Recognises reference forms in query text and cuts words into pieces for raw text checks.
 * parse_query_ref tries the forms from the most specific prefix to the loosest, the ticket key,
 * and leaves the kind at none when nothing fits. split_terms walks the text by code point and
 * gives up pieces that a byte comparison could miss. Both work on the text as given and change no
 * letter case.
 */
#include "search/query_refs.h"

#include <algorithm>
#include <charconv>

namespace bm::mcp::search {
namespace {

// 1 to `max_len` ASCII digits without a leading zero (a lone "0" is allowed).
bool plain_digits(std::string_view s, std::size_t min_len, std::size_t max_len) {
  if (s.size() < min_len || s.size() > max_len) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return s.size() == 1 || s[0] != '0';
}

// The next code point of UTF-8 text, advancing `i`; a broken byte reads as itself.
char32_t next_code_point(std::string_view t, std::size_t& i) {
  auto b = static_cast<unsigned char>(t[i]);
  // A sequence cut off by the end of the text is read as one byte, so the index does not pass the
  // end. The bytes E3 81 82 give 0x3042.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > t.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The scripts kept beyond ASCII have no upper and lower case. A letter such as é could stand in
// the text as É, which ASCII folding does not match.
bool kept_in_piece(char32_t c) {
  return c < 0x80 || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3);
}

}  // namespace

QueryRef parse_query_ref(std::string_view t) {
  QueryRef ref;
  // The length bounds are the 8 characters of the prefix plus 1 to 18 digits.
  if (t.size() >= 9 && t.size() <= 26 && t.starts_with("mission:") && plain_digits(t.substr(8), 1, 18)) {
    ref.kind = QueryRef::Kind::mission;
    ref.digits = std::string(t.substr(8));
    return ref;
  }
  if (t.size() >= 5 && t.starts_with("msg:#")) {
    std::string_view rest = t.substr(5);
    // The last slash divides channel and id, so a channel name may itself contain slashes.
    auto slash = rest.rfind('/');
    if (slash != std::string_view::npos && plain_digits(rest.substr(slash + 1), 1, 18)) {
      std::string_view digits = rest.substr(slash + 1);
      ref.kind = QueryRef::Kind::message;
      ref.channel = std::string(rest.substr(0, slash));
      // Eighteen digits fit in 64 bits, so the conversion cannot overflow.
      std::from_chars(digits.data(), digits.data() + digits.size(), ref.number);
      return ref;
    }
  }
  if (t.starts_with("doc:") || t.starts_with("[[")) {
    ref.kind = QueryRef::Kind::document;
    return ref;
  }
  auto dash = t.rfind('-');
  // "bri-12" gives the digits 12; "2024-05" is no ticket because of the leading zero.
  if (dash != std::string_view::npos && dash != 0 && plain_digits(t.substr(dash + 1), 1, 18)) {
    ref.kind = QueryRef::Kind::ticket;
    ref.digits = std::string(t.substr(dash + 1));
  }
  return ref;
}

std::vector<std::string> split_terms(std::string_view t, bool colon_rule) {
  std::vector<std::string> out;
  std::string piece;
  bool keep = true;
  auto flush = [&] {
    if (!piece.empty() && keep) out.push_back(piece);
    piece.clear();
    keep = true;
  };
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t start = i;
    char32_t c = next_code_point(t, i);
    // JSON may write these characters escaped, so a piece spanning one might not appear in the raw
    // text as typed.
    if (c < 0x20 || c == '"' || c == '/' || c == '\\' || (colon_rule && c == ':')) {
      flush();
      continue;
    }
    // One such character drops its whole piece but not its neighbours: "docs/café" leaves only
    // "docs".
    if (!kept_in_piece(c)) keep = false;
    piece.append(t.substr(start, i - start));
  }
  flush();
  return out;
}

}  // namespace bm::mcp::search
