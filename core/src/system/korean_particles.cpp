/*
 * Replaces each dual-form particle with the single form that fits the sound ending the word before
 * it. The text is copied from left to right; where a table row matches, ending_of looks back
 * through the output built so far, past closing quotes and brackets, and classes the last Hangul
 * syllable, digit or Latin word. That class then picks the row's consonant or vowel form.
 */
#include "system/korean_particles.h"

#include <array>
#include <optional>

#include "system/text_scan.h"

namespace bm::system {

namespace {

struct Row {
  std::string_view pattern;
  std::string_view consonant;
  std::string_view vowel;
};

// Each pattern holds a ")", which the early exit in fix_korean_particles relies on. No pattern is
// a prefix of another, so the order of the rows does not matter.
constexpr std::array<Row, 11> kRows = {{
    {"을(를)", "을", "를"},
    {"를(을)", "을", "를"},
    {"이(가)", "이", "가"},
    {"가(이)", "이", "가"},
    {"은(는)", "은", "는"},
    {"는(은)", "은", "는"},
    {"과(와)", "과", "와"},
    {"와(과)", "과", "와"},
    {"아(야)", "아", "야"},
    {"(으)로", "으로", "로"},
    {"(이)", "이", ""},
}};

enum class Ending { Vowel, Consonant, Rieul };

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_vowel_letter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// Goes by spelling. One letter, or two to four without lower case, is read as letter names, so
// "URL" is Rieul; other words go by their last letters, so "file" is Rieul and "name" Consonant.
// The word must be ASCII letters and not empty.
Ending letter_ending(std::string_view word) {
  bool acronym = word.size() == 1;
  if (word.size() >= 2 && word.size() <= 4) {
    acronym = true;
    for (char c : word)
      if (c >= 'a' && c <= 'z') acronym = false;
  }
  if (acronym) {
    char last = static_cast<char>(word.back() & ~0x20);
    if (last == 'L' || last == 'R') return Ending::Rieul;
    if (last == 'M' || last == 'N') return Ending::Consonant;
    return Ending::Vowel;
  }
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  // Without this, "GitHub" would reach the b-after-vowel case below and count as Consonant.
  if (lower.ends_with("hub")) return Ending::Vowel;
  char last = lower.back();
  char before = lower.size() >= 2 ? lower[lower.size() - 2] : '\0';
  switch (last) {
    case 'b': case 'c': case 'k': case 'p': case 't':
      return is_vowel_letter(before) ? Ending::Consonant : Ending::Vowel;
    case 'e':
      if (before == 'l') return Ending::Rieul;
      if (before == 'm' || before == 'n') return Ending::Consonant;
      return Ending::Vowel;
    case 'l':
      return Ending::Rieul;
    case 'm': case 'n':
      return Ending::Consonant;
    default:
      return Ending::Vowel;
  }
}

Ending ending_of(std::string_view written) {
  std::size_t end = written.size();
  while (end > 0) {
    std::optional<char32_t> cp = code_point_before(written, end);
    if (!cp) return Ending::Vowel;
    switch (*cp) {
      case U'\'': case U'"': case U'`': case U')': case U']': case U'}': case U'\u2019': case U'\u201D':
      case U'\u00BB': case U'*': case U'>': {
        // Steps back over the whole mark, since one such as U+2019 takes three bytes.
        std::size_t at = end - 1;
        while (at > 0 && (static_cast<unsigned char>(written[at]) & 0xC0) == 0x80) --at;
        end = at;
        continue;
      }
      default:
        break;
    }
    char32_t c = *cp;
    if (c >= 0xAC00 && c <= 0xD7A3) {
      // Syllables repeat every 28 code points by final consonant: 0 is none, 8 is ㄹ. 울 (U+C6B8)
      // lies 6840 past U+AC00 and 6840 % 28 = 8, so "서울(으)로" becomes "서울로".
      unsigned final_consonant = (c - 0xAC00) % 28;
      if (final_consonant == 0) return Ending::Vowel;
      return final_consonant == 8 ? Ending::Rieul : Ending::Consonant;
    }
    if (c >= '0' && c <= '9') {
      // The last digit decides by its Korean reading: 3 is 삼, 8 is 팔, 2 is 이.
      if (c == '0' || c == '3' || c == '6') return Ending::Consonant;
      if (c == '1' || c == '7' || c == '8') return Ending::Rieul;
      return Ending::Vowel;
    }
    if (c < 0x80 && is_ascii_letter(static_cast<char>(c))) {
      std::size_t start = end;
      while (start > 0 && is_ascii_letter(written[start - 1])) --start;
      return letter_ending(written.substr(start, end - start));
    }
    return Ending::Vowel;
  }
  return Ending::Vowel;
}

}  // namespace

std::string fix_korean_particles(std::string_view text) {
  if (text.find(')') == std::string_view::npos) return std::string(text);
  bool any = false;
  for (const Row& row : kRows)
    if (text.find(row.pattern) != std::string_view::npos) any = true;
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::string_view rest = text.substr(at);
    const Row* hit = nullptr;
    for (const Row& row : kRows)
      if (rest.starts_with(row.pattern)) {
        hit = &row;
        break;
      }
    if (hit) {
      Ending ending = ending_of(out);
      bool is_ro = hit->pattern == "(으)로";
      if (ending == Ending::Vowel || (ending == Ending::Rieul && is_ro))
        out += hit->vowel;
      else
        out += hit->consonant;
      at += hit->pattern.size();
      continue;
    }
    auto [cp, length] = code_point_at(text, at);
    (void)cp;
    if (length == 0) length = 1;
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace bm::system
