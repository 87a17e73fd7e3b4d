/*
 * Judges from phrase lists whether a document is about the user's own job matters. A text is first
 * lower-cased and split into words, then count_phrase looks for each phrase in that prepared form,
 * and looks_personal weighs the hits in title and body. Phrases must be given in lower case, since
 * only the text is lowered.
 */
#include "tools/personal_docs.h"

#include <utf8proc.h>

#include <algorithm>

#include "system/text.h"
#include "tools/personal_phrases.h"

namespace bm::mcp {
namespace {

// The code point at the start of the text, or -1 for a broken sequence; its length.
std::pair<utf8proc_int32_t, std::size_t> first_code(std::string_view text) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                            static_cast<utf8proc_ssize_t>(text.size()), &cp);
  // A broken sequence counts as one byte long, so split_words always moves forward and cannot loop
  // forever.
  return {n > 0 ? cp : -1, n > 0 ? static_cast<std::size_t>(n) : 1};
}

bool is_word_code(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  // Combining marks belong to the word: an "e" followed by U+0301 stays in one piece instead of
  // splitting the word there.
  if (cp >= 0x300 && cp <= 0x36F) return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_letter_code(utf8proc_int32_t cp) {
  auto c = utf8proc_category(cp);
  // Relies on utf8proc numbering its five letter categories in a row, from LU to LO.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  while (!text.empty()) {
    auto [cp, n] = first_code(text);
    if (is_word_code(cp)) {
      current.append(text.substr(0, n));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    text.remove_prefix(n);
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Latin, Greek and Cyrillic phrases (and their extensions) are matched by words.
bool word_mode(std::string_view phrase) {
  // Only the first character decides, so a phrase of mixed scripts is matched the way its start
  // is.
  auto [cp, n] = first_code(phrase);
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
  return cp >= 0xAA && is_letter_code(cp) && (cp < 0x530 || (cp >= 0x1E00 && cp <= 0x1FFF));
}

std::vector<std::string_view> hits(const PhraseText& text, const auto& list) {
  std::vector<std::string_view> found;
  for (std::string_view phrase : list)
    if (count_phrase(text, phrase) > 0) found.push_back(phrase);
  return found;
}

}  // namespace

PhraseText prepare_phrase_text(std::string_view text) {
  PhraseText prepared;
  prepared.lower = system::to_lower(text);
  // A capital dotted I lowers to "i" and a combining dot; the phrases hold a plain "i".
  for (std::size_t at = prepared.lower.find("i\xCC\x87"); at != std::string::npos;
       at = prepared.lower.find("i\xCC\x87", at + 1))
    prepared.lower.erase(at + 1, 2);
  prepared.words = split_words(prepared.lower);
  return prepared;
}

// In word mode "job offer" is found in "jobs offered", but not in "offer job", as the words must
// follow each other in order.
std::size_t count_phrase(const PhraseText& text, std::string_view phrase) {
  if (phrase.empty()) return 0;
  std::size_t count = 0;
  if (!word_mode(phrase)) {
    for (std::size_t at = text.lower.find(phrase); at != std::string::npos; at = text.lower.find(phrase, at + phrase.size()))
      ++count;
    return count;
  }
  std::vector<std::string> parts = split_words(phrase);
  if (parts.empty() || parts.size() > text.words.size()) return 0;
  for (std::size_t i = 0; i + parts.size() <= text.words.size(); ++i) {
    bool all = true;
    for (std::size_t k = 0; all && k < parts.size(); ++k) all = text.words[i + k].starts_with(parts[k]);
    if (all) ++count;
  }
  return count;
}

// One career phrase in the name is enough. Otherwise the body must score at least 3, and must not
// speak of candidates outside the weak phrases.
bool looks_personal(std::string_view name, std::string_view text) {
  using namespace personal_phrases;
  PhraseText title = prepare_phrase_text(name);
  for (std::string_view phrase : kCareer)
    if (count_phrase(title, phrase) > 0) return true;
  PhraseText body = prepare_phrase_text(text);
  std::vector<std::string_view> career = hits(body, kCareer);
  std::vector<std::string_view> weak = hits(body, kWeak);
  // Counts different phrases, not how often each one occurs.
  std::size_t score = career.size();
  for (std::string_view w : weak) {
    // A weak phrase contained in another phrase that was found adds nothing, so one passage does
    // not score twice.
    auto inside = [&](std::string_view other) { return other != w && other.find(w) != std::string_view::npos; };
    if (std::ranges::none_of(career, inside) && std::ranges::none_of(weak, inside)) ++score;
  }
  if (score <= 2) return false;
  for (std::string_view candidate : kCandidate) {
    std::size_t n = count_phrase(body, candidate);
    std::size_t within = 0;
    for (std::string_view w : kWeak)
      if (w.find(candidate) != std::string_view::npos) within += count_phrase(body, w);
    // If a candidate phrase occurs 4 times and weak phrases containing it occur 3 times, one
    // mention stands alone and the document is not taken as personal.
    if (n > within) return false;
  }
  return true;
}

}  // namespace bm::mcp
