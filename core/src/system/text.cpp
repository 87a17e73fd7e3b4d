/*
 * Trims, splits, cuts, lower-cases and cleans UTF-8 text held as plain bytes. Work that depends on
 * which character it is decodes code points, while cutting and counting only check whether a byte
 * is a continuation byte (10xxxxxx). Invalid input is tolerated: for_each_char hands over each bad
 * byte with code -1 and its caller decides to copy or replace it. Returned views point into the
 * caller's text, which must outlive them, and next_line and next_word keep their place by
 * shortening the caller's view.
 */
#include "system/text.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

#include "system/text_scan.h"

namespace bm::system {
namespace {

// Decodes one code point at `at`; gives its length, or 0 for an invalid sequence.
size_t decode(std::string_view text, size_t at, utf8proc_int32_t& code) {
  // ASCII is its own code point, so the library call is spared. The caller must keep the position
  // inside the text.
  if (auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) {
    code = byte;
    return 1;
  }
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &code);
  // utf8proc reports an invalid sequence as a negative length, folded here into 0.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void append_code(std::string& out, utf8proc_int32_t code) {
  // Four bytes hold the longest UTF-8 encoding.
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(code, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// Walks the text a character at a time: `step(code, bytes)` for each code point, and with
// code -1 for each byte that begins no valid sequence.
template <typename Step>
void for_each_char(std::string_view text, Step step) {
  for (size_t at = 0; at < text.size();) {
    utf8proc_int32_t code;
    size_t n = decode(text, at, code);
    // Stepping one byte guarantees progress and lets decoding recover at the next valid character.
    if (n == 0) n = 1, code = -1;
    step(code, text.substr(at, n));
    at += n;
  }
}

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for_each_char(text, [&](utf8proc_int32_t code, std::string_view bytes) {
    if (code >= 0 && is_unicode_space(static_cast<char32_t>(code))) {
      // A gap is only noted here and written before the next visible character, so leading and
      // trailing space vanish: "  a \t b " becomes "a b".
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(bytes);
    }
  });
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    // Mail and logs are mostly ASCII: eight such bytes are passed at a time.
    while (at + 8 <= text.size()) {
      std::uint64_t word;
      // Copying into the word avoids an unaligned read through a cast pointer.
      std::memcpy(&word, text.data() + at, 8);
      // The mask tests the top bit of all eight bytes at once. If one is set, a single character
      // is decoded below and the fast loop is tried again.
      if (word & 0x8080808080808080ull) break;
      at += 8;
    }
    // The fast loop can stop exactly at the end, where decoding would read past the text.
    if (at == text.size()) break;
    utf8proc_int32_t code;
    size_t n = decode(text, at, code);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

// Each bad byte becomes its own U+FFFD of three bytes, so the result can outgrow the reserved
// size.
std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](utf8proc_int32_t code, std::string_view bytes) {
    if (code < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes);
  });
  return out;
}

// Collects the text between each "[[" and the nearest following "]]". "[[a]] [[b" gives only "a",
// since an unclosed pair ends the search, and "[[]]" gives an empty entry.
std::vector<std::string_view> double_bracket_texts(std::string_view text) {
  std::vector<std::string_view> inner;
  std::size_t at = 0;
  while (true) {
    std::size_t open = text.find("[[", at);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    inner.push_back(text.substr(open + 2, close - open - 2));
    at = close + 2;
  }
  return inner;
}

std::string_view trim(std::string_view text) {
  // Leading: decode forward.
  size_t start = 0;
  while (start < text.size()) {
    utf8proc_int32_t code;
    size_t n = decode(text, start, code);
    if (n == 0 || !is_unicode_space(code)) break;
    start += n;
  }
  // Trailing: step back to each character's first byte.
  size_t end = text.size();
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    utf8proc_int32_t code;
    size_t n = decode(text, begin, code);
    // The decoded character must reach exactly to the end. A stray or cut-off sequence fails this,
    // stops the trimming and stays in the text.
    if (n != end - begin || !is_unicode_space(code)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

// A final line break adds no empty line, but inner ones count: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::string_view line = next_line(text);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

// Takes the text up to the line break and moves the view past it. "a\n" and "a" both leave the
// rest empty, so callers cannot tell whether a break was there.
std::string_view next_line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// The separator after the word stays in the rest and is skipped by the next call: "  ab c" gives
// "ab" and leaves " c". An empty result means no word is left. A line break is not a separator
// here, so it would become part of a word.
std::string_view next_word(std::string_view& rest) {
  size_t start = rest.find_first_not_of(" \t\r\v\f");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  size_t end = rest.find_first_of(" \t\r\v\f");
  std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return word;
}

// Unlike trim, this leaves non-ASCII space such as U+00A0 in place.
std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(start, end - start + 1);
}

// Maps one code point to one code point, but the byte length may change: the three-byte Kelvin
// sign U+212A becomes the one-byte "k". Offsets in the result therefore need not fit the input.
// Invalid bytes are copied unchanged.
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](utf8proc_int32_t code, std::string_view bytes) {
    if (code < 0)
      out.append(bytes);
    else
      append_code(out, utf8proc_tolower(code));
  });
  return out;
}

// Bytes outside A to Z stay as they are, so length and offsets match the input.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The text is longer than the limit here, so reading the byte at the cut is in range. For "é"
  // (C3 A9) and a limit of 1, the cut falls on A9 and moves back to 0, giving an empty result.
  size_t cut = max_bytes;
  // Step back over continuation bytes to the first byte of the character at the cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Letter numbers such as the Roman numeral U+2167 count as alphabetic; combining marks do not.
bool is_alphabetic_code_point(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric_code_point(char32_t cp) {
  if (is_alphabetic_code_point(cp)) return true;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // Besides decimal digits this admits other numbers, such as superscript two.
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NO;
}

// Counts the bytes that are not continuation bytes, which equals the number of code points when
// the text is valid UTF-8.
std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string_view utf8_first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // The cut waits for the first byte of the character after the last wanted one, so that one
    // keeps all its bytes: "aéb" with count 2 is cut at byte 3, giving "aé".
    if (seen == count) return text.substr(0, at);
    ++seen;
  }
  return text;
}

bool has_unicode_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = code_point_at(text, i);
    // A zero length would stall the loop, so one byte is skipped.
    if (len == 0) {
      ++i;
      continue;
    }
    if (is_unicode_space(cp)) return true;
    i += len;
  }
  return false;
}

// Gives the same result as utf8_prefix: at most the given number of bytes, never ending inside a
// character of valid text.
std::string_view utf8_prefix_within(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Drops NUL bytes and the direction controls listed below. Matching raw bytes is sound in valid
// UTF-8 because D8 and E2 only ever begin a character.
std::string without_hidden_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (text[i] == '\0') continue;
    // U+061C is D8 9C; U+200E/F are E2 80 8E/8F; U+202A-E are E2 80 AA-AE; U+2066-9 are E2 81 A6-A9.
    if (i + 1 < text.size() && b(i) == 0xD8 && b(i + 1) == 0x9C) {
      ++i;
      continue;
    }
    if (i + 2 < text.size() && b(i) == 0xE2) {
      unsigned char second = b(i + 1), third = b(i + 2);
      if ((second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
          (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
        // With the loop's own increment this passes all three bytes.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace bm::system
