#include "system/korean_particles.h"

#include <array>

namespace bm::system {
namespace {

struct Particle {
  std::string_view pattern;
  std::string_view after_consonant;
  std::string_view after_vowel;
};

// Tried in this order; the ten two-form patterns before the bare "(이)".
constexpr std::array<Particle, 11> kParticles = {{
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
constexpr std::size_t kEuro = 9;  // "(으)로": the one row where a final ㄹ reads as a vowel

enum class Ending { vowel, consonant, rieul };

bool is_closing_mark(char32_t c) {
  switch (c) {
    case U'\'': case U'"': case U'`': case U')': case U']': case U'}':
    case U'\u2019': case U'\u201D': case U'\u00BB': case U'*': case U'>':
      return true;
    default:
      return false;
  }
}

// The code point that ends text[0, end), and where it starts.
char32_t last_code_point(std::string_view text, std::size_t end, std::size_t& start) {
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto b = reinterpret_cast<const unsigned char*>(text.data() + start);
  std::size_t n = end - start;
  if (n == 1) return b[0];
  if (n == 2) return ((b[0] & 0x1F) << 6) | (b[1] & 0x3F);
  if (n == 3) return ((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
  if (n == 4) return ((b[0] & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F);
  return 0xFFFD;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_vowel_letter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// How an English word in a Korean sentence is read aloud decides its particle.
Ending ending_of_word(std::string_view word) {
  bool acronym = word.size() == 1;
  if (word.size() >= 2 && word.size() <= 4) {
    acronym = true;
    for (char c : word) acronym = acronym && is_upper(c);
  }
  if (acronym) {
    char last = static_cast<char>(is_upper(word.back()) ? word.back() : word.back() - 'a' + 'A');
    if (last == 'L' || last == 'R') return Ending::rieul;
    if (last == 'M' || last == 'N') return Ending::consonant;
    return Ending::vowel;
  }
  std::string lowered;
  for (char c : word) lowered += lower(c);
  if (lowered.ends_with("hub")) return Ending::vowel;
  char last = lowered.back();
  char before = lowered[lowered.size() - 2];
  switch (last) {
    case 'b': case 'c': case 'k': case 'p': case 't':
      return is_vowel_letter(before) ? Ending::consonant : Ending::vowel;
    case 'e':
      if (before == 'l') return Ending::rieul;
      if (before == 'm' || before == 'n') return Ending::consonant;
      return Ending::vowel;
    case 'l':
      return Ending::rieul;
    case 'm': case 'n':
      return Ending::consonant;
    default:
      return Ending::vowel;
  }
}

Ending ending_before(std::string_view written) {
  std::size_t end = written.size();
  while (end > 0) {
    std::size_t start;
    char32_t c = last_code_point(written, end, start);
    if (!is_closing_mark(c)) break;
    end = start;
  }
  if (end == 0) return Ending::vowel;
  std::size_t start;
  char32_t c = last_code_point(written, end, start);
  if (c >= 0xAC00 && c <= 0xD7A3) {
    auto final_consonant = (c - 0xAC00) % 28;
    if (final_consonant == 0) return Ending::vowel;
    return final_consonant == 8 ? Ending::rieul : Ending::consonant;
  }
  if (c >= U'0' && c <= U'9') {
    switch (c) {
      case U'0': case U'3': case U'6': return Ending::consonant;
      case U'1': case U'7': case U'8': return Ending::rieul;
      default: return Ending::vowel;
    }
  }
  if (c < 0x80 && is_ascii_letter(static_cast<char>(c))) {
    std::size_t word_start = end;
    while (word_start > 0 && is_ascii_letter(written[word_start - 1])) --word_start;
    return ending_of_word(written.substr(word_start, end - word_start));
  }
  return Ending::vowel;
}

std::string_view form_for(std::size_t row, Ending ending) {
  const Particle& p = kParticles[row];
  if (ending == Ending::vowel) return p.after_vowel;
  if (ending == Ending::rieul && row == kEuro) return p.after_vowel;
  return p.after_consonant;
}

}  // namespace

std::optional<std::string> fix_korean_particles(std::string_view text) {
  if (text.find(')') == std::string_view::npos) return std::nullopt;
  bool any = false;
  for (const auto& p : kParticles) any = any || text.find(p.pattern) != std::string_view::npos;
  if (!any) return std::nullopt;

  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool matched = false;
    for (std::size_t row = 0; row < kParticles.size(); ++row) {
      if (text.substr(at).starts_with(kParticles[row].pattern)) {
        out += form_for(row, ending_before(out));
        at += kParticles[row].pattern.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    std::size_t n = 1;
    while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
    out.append(text.substr(at, n));
    at += n;
  }
  return out;
}

}  // namespace bm::system
