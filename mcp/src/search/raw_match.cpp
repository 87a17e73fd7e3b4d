/*
 * Compares query words with raw bytes, so that most of the work of a search can be done without
 * decoding JSON. The case-folding finder carries the counting, the whole-word test and the term
 * check, and raw_prefilter joins term checks into one verdict on a record or a window of records.
 * A true verdict means only that the text may match, while false rules it out. The small field
 * readers at the end give none for whatever they cannot read plainly, which leaves the caller to
 * decode the line.
 */
#include "search/raw_match.h"

#include <algorithm>
#include <optional>

namespace bm::mcp::search {
namespace {

bool is_lower_ascii_letter(char c) { return c >= 'a' && c <= 'z'; }
// Setting bit 0x20 turns A into a, but it would also turn '[' into '{'. It is therefore applied
// only where the needle has a letter; other bytes must be equal.
char fold_for(char hay, char needle) { return is_lower_ascii_letter(needle) ? static_cast<char>(hay | 0x20) : hay; }
bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// The caller must make sure that the needle fits into the haystack at this position.
bool same_folded(std::string_view hay, std::size_t at, std::string_view needle) {
  for (std::size_t k = 0; k < needle.size(); ++k)
    if (fold_for(hay[at + k], needle[k]) != needle[k]) return false;
  return true;
}

}  // namespace

std::optional<std::size_t> find_ignore_ascii_case(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > hay.size()) return std::nullopt;
  const char first = needle.front();
  const char last = needle.back();
  const std::size_t span = needle.size() - 1;
  // The number of possible start positions. A block needs 32 of them, so the read at pos + k +
  // span stays inside the haystack: 100 bytes and a needle of 5 give 96, three full blocks and no
  // rest.
  const std::size_t end = hay.size() - needle.size() + 1;
  std::size_t pos = 0;
  // The first and last bytes sift candidates 32 at a time before any full compare.
  for (; pos + 32 <= end; pos += 32) {
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < 32; ++k) {
      bool hit = fold_for(hay[pos + k], first) == first && fold_for(hay[pos + k + span], last) == last;
      mask |= static_cast<std::uint32_t>(hit) << k;
    }
    while (mask) {
      // The lowest set bit is the earliest candidate, so the first full match found is the
      // leftmost one.
      std::size_t k = static_cast<std::size_t>(__builtin_ctz(mask));
      if (same_folded(hay, pos + k, needle)) return pos + k;
      mask &= mask - 1;
    }
  }
  for (; pos < end; ++pos)
    if (fold_for(hay[pos], first) == first && fold_for(hay[pos + span], last) == last && same_folded(hay, pos, needle))
      return pos;
  return std::nullopt;
}

int count_occurrences(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  int n = 0;
  std::size_t from = 0;
  while (n < 5 && from <= hay.size()) {
    auto at = find_ignore_ascii_case(hay.substr(from), needle);
    if (!at) break;
    ++n;
    // Going on behind the match keeps the hits apart: "aa" is counted twice in "aaaa".
    from += *at + needle.size();
  }
  return n;
}

// A side of the needle is checked for a word boundary only if the needle has a word byte there.
// Beside a non-ASCII byte, which may belong to a letter, a hit is left undecided, and the search
// goes on for a clear one.
int find_whole_word(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  const bool first_word = is_word_byte(static_cast<unsigned char>(needle.front()));
  const bool last_word = is_word_byte(static_cast<unsigned char>(needle.back()));
  bool near_non_ascii = false;
  bool any = false;
  std::size_t from = 0;
  while (from <= hay.size()) {
    auto found = find_ignore_ascii_case(hay.substr(from), needle);
    if (!found) break;
    std::size_t s = from + *found, e = s + needle.size();
    // Moves by one byte, not by the needle's length, because a rejected hit may overlap a good
    // one.
    from = s + 1;
    any = true;
    auto before = static_cast<unsigned char>(s == 0 ? ' ' : hay[s - 1]);
    auto after = static_cast<unsigned char>(e >= hay.size() ? ' ' : hay[e]);
    auto after2 = static_cast<unsigned char>(e + 1 >= hay.size() ? ' ' : hay[e + 1]);
    // The ends of the text count as blanks, and a non-ASCII byte behind a hyphen leaves the hit
    // undecided too.
    if (before >= 0x80 || after >= 0x80 || (after == '-' && after2 >= 0x80)) {
      near_non_ascii = true;
      continue;
    }
    if (last_word) {
      bool start_ok = !first_word || !is_word_byte(before);
      // A hyphen ends the word only if no word byte follows: "bri-1" is found in "bri-1- done" but
      // not in "bri-12" or "bri-1-x".
      if (start_ok && ((!is_word_byte(after) && after != '-') || (after == '-' && !is_word_byte(after2)))) return 1;
    } else if (first_word) {
      if (!is_word_byte(before)) return 1;
    } else {
      return 1;
    }
  }
  if (!last_word && !first_word) return any ? 2 : 0;
  return near_non_ascii ? 2 : 0;
}

bool needs_careful_read(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c == 0) return true;
    if (c == '\\' && i + 1 < t.size() && t[i + 1] == 'u') return true;
    // This sign and the Kelvin sign below lower-case to forms beginning with the ASCII letters i
    // and k, which folding single bytes cannot see.
    if (c == 0xC4 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xB0) return true;
    if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x84 &&
        static_cast<unsigned char>(t[i + 2]) == 0xAA)
      return true;
  }
  return false;
}

// Tells whether a term may match: by its pieces, by the name, or by its reference form. The pieces
// may lie anywhere and in any order, so "docs/plan" passes on a text holding "plan" before "docs".
bool term_matches_raw(const RawCheck& check, const SearchTerm& term) {
  // A word that left no piece to look for cannot be ruled out.
  if (term.pieces.empty()) return true;
  if (std::all_of(term.pieces.begin(), term.pieces.end(),
                  [&](const std::string& p) { return find_ignore_ascii_case(check.text, p).has_value(); }))
    return true;
  if (!check.name.empty() && check.name.find(term.word) != std::string_view::npos) return true;
  const QueryRef& ref = term.word_ref;
  switch (ref.kind) {
    case QueryRef::Kind::none:
      return false;
    case QueryRef::Kind::document:
      return check.kind == "doc";
    case QueryRef::Kind::message:
      // For a single line both ends of the range are its id; for a window the range covers the
      // lines in it.
      return check.kind == "message" && check.channel == ref.channel && ref.number >= check.ids.first &&
             ref.number <= check.ids.last;
    case QueryRef::Kind::ticket:
    case QueryRef::Kind::mission:
      if (check.kind != (ref.kind == QueryRef::Kind::ticket ? "issue" : "mission")) return false;
      // Only the digits are looked for, so ticket 12 also passes on a text with 312.
      return check.text.size() >= ref.digits.size() && check.text.find(ref.digits) != std::string_view::npos;
  }
  return false;
}

// With all_terms set, each term must pass and the target is not consulted. Otherwise the target or
// any single term is enough. For a window, the terms may be met by different lines, so its lines
// need their own check.
bool raw_prefilter(const SearchQuery& query, std::string_view text, std::string_view kind, std::string_view name,
                   std::string_view channel, IdRange ids, bool careful) {
  if (careful) return true;
  RawCheck check{text, name, kind, channel, ids};
  if (query.all_terms) {
    return std::all_of(query.terms.begin(), query.terms.end(),
                       [&](const SearchTerm& t) { return term_matches_raw(check, t); });
  }
  if (query.target) {
    const QueryRef& target = *query.target;
    bool fields = (target.kind == QueryRef::Kind::mission && kind == "issue" &&
                   find_ignore_ascii_case(text, "\"mission\"")) ||
                  (target.kind == QueryRef::Kind::message && kind == "message" && channel == target.channel &&
                   find_ignore_ascii_case(text, "\"r\""));
    std::string digits = target.kind == QueryRef::Kind::message ? std::to_string(target.number) : target.digits;
    // Key and digits need not belong together here; their presence only keeps the record in.
    if (fields && text.find(digits) != std::string_view::npos) return true;
  }
  return std::any_of(query.terms.begin(), query.terms.end(),
                     [&](const SearchTerm& t) { return term_matches_raw(check, t); });
}

bool any_form_has_blank_or_hash(const std::vector<std::string>& forms) {
  return std::any_of(forms.begin(), forms.end(),
                     [](const std::string& f) { return f.find_first_of(" #") != std::string::npos; });
}

bool any_form_is_word(const std::vector<std::string>& forms, std::string_view a, std::string_view b,
                      std::string_view c) {
  for (const auto& f : forms)
    for (std::string_view h : {a, b, c})
      if (find_whole_word(h, f) != 0) return true;
  return false;
}

// In {"t":"a","a":"x"} the first "a" is a value with a comma behind it, so the search goes on to
// the key. The result runs on past the value, and the readers below find its end.
std::optional<std::string_view> raw_json_field(std::string_view line, std::string_view key) {
  std::size_t from = 0;
  while (true) {
    auto at = line.find(key, from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == ':') {
      ++i;
      while (i < line.size() && line[i] == ' ') ++i;
      return line.substr(i);
    }
    from = at + 1;
  }
}

std::optional<std::string_view> raw_json_string(std::string_view value) {
  if (value.empty() || value[0] != '"') return std::nullopt;
  auto close = value.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view s = value.substr(1, close - 1);
  // In a value such as "say \"hi\"" the first quote found is an escaped one, but the backslash
  // before it is inside the slice and the value is refused.
  if (s.find('\\') != std::string_view::npos) return std::nullopt;
  return s;
}

// Returns the characters up to a delimiter, so "1.5}" gives 1.5, and a number with nothing behind
// it gives none. The order of signs and dots is not checked; the caller's conversion has to use up
// every character.
std::optional<std::string_view> raw_json_number(std::string_view value) {
  if (value.empty() || !(value[0] == '-' || (value[0] >= '0' && value[0] <= '9'))) return std::nullopt;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '}') return value.substr(0, i);
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace bm::mcp::search
