#include "system/glob.h"

#include <optional>
#include <vector>

#include "system/text_scan.h"

namespace bm::system {
namespace {

// Above every scalar value, so a stray byte equals only itself.
constexpr char32_t kStrayByte = 0x110000;

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = code_point_at(text, at);
    if (length == 0) {
      out.push_back(kStrayByte + static_cast<unsigned char>(text[at]));
      ++at;
    } else {
      out.push_back(cp);
      at += length;
    }
  }
  return out;
}

struct Element {
  enum Kind { literal, any, star, set } kind = literal;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // for a set

  static Element of(Kind kind, char32_t c = 0) {
    Element e;
    e.kind = kind;
    e.c = c;
    return e;
  }

  bool matches(char32_t t) const {
    if (kind == any) return true;
    if (kind == literal) return c == t;
    bool in = false;
    for (auto [low, high] : ranges) in = in || (low <= t && t <= high);
    return in != negated;
  }
};

// The class that opens at p[open], or nothing when it is left open.
std::optional<Element> read_class(const std::vector<char32_t>& p, std::size_t open, std::size_t& next) {
  bool negated = open + 1 < p.size() && p[open + 1] == '!';
  std::size_t first = open + (negated ? 2 : 1);
  if (first >= p.size()) return std::nullopt;
  std::size_t close = first + 1;
  while (close < p.size() && p[close] != ']') ++close;
  if (close >= p.size()) return std::nullopt;
  Element e = Element::of(Element::set);
  e.negated = negated;
  for (std::size_t i = first; i < close;) {
    if (i + 2 < close && p[i + 1] == '-') {
      e.ranges.emplace_back(p[i], p[i + 2]);
      i += 3;
    } else {
      e.ranges.emplace_back(p[i], p[i]);
      ++i;
    }
  }
  next = close + 1;
  return e;
}

std::optional<std::vector<Element>> compile(std::string_view pattern, GlobSyntax syntax) {
  std::vector<char32_t> p = characters(pattern);
  std::vector<Element> out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] == '*') {
      // A run of stars is one star.
      if (out.empty() || out.back().kind != Element::star) out.push_back(Element::of(Element::star));
      ++i;
    } else if (p[i] == '?' && syntax.question_mark) {
      out.push_back(Element::of(Element::any));
      ++i;
    } else if (p[i] == '[' && syntax.classes) {
      auto set = read_class(p, i, i);
      if (!set) return std::nullopt;
      out.push_back(std::move(*set));
    } else {
      out.push_back(Element::of(Element::literal, p[i]));
      ++i;
    }
  }
  return out;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, GlobSyntax syntax) {
  auto elements = compile(pattern, syntax);
  if (!elements) return false;
  const std::vector<Element>& p = *elements;
  std::vector<char32_t> t = characters(text);
  // On a mismatch only the last star takes one more character: what an earlier star
  // could take is covered by the later one, so there is nothing else to go back to.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pi = 0, ti = 0, star = kNone, resume = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi].kind == Element::star) {
      star = pi++;
      resume = ti;
    } else if (pi < p.size() && p[pi].matches(t[ti])) {
      ++pi;
      ++ti;
    } else if (star != kNone) {
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == Element::star) ++pi;
  return pi == p.size();
}

bool glob_well_formed(std::string_view pattern, GlobSyntax syntax) { return compile(pattern, syntax).has_value(); }

}  // namespace bm::system
