/*
 * Finds the listed phrases that a text uses by scanning a tab-separated table row by row.
 * stock_phrases_doc lower-cases the text once and derives the base code, then
 * match_stock_phrase_rows drops rows of other languages and counts the rest. Hits own copies of
 * their strings, so they outlive both table and text.
 */
#include "system/stock_phrases.h"

#include "system/text.h"

namespace bm::system {
namespace {

std::size_t occurrences(std::string_view haystack, std::string_view needle) {
  // An empty needle matches everywhere with zero length, so the search below would never advance.
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace

std::vector<StockPhraseHit> match_stock_phrase_rows(std::string_view table, std::string_view lowered,
                                                    std::string_view code, std::string_view base) {
  std::vector<StockPhraseHit> hits;
  while (!table.empty()) {
    auto end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    if (line.starts_with('#') || trim(line).empty()) continue;
    auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    auto tab2 = line.find('\t', tab1 + 1);
    // A row needs both tabs; further tabs stay in the replacement text.
    if (tab2 == std::string_view::npos) continue;
    std::string_view row_code = line.substr(0, tab1);
    if (row_code != "*" && row_code != code && row_code != base) continue;
    std::string_view phrase = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::size_t count = occurrences(lowered, to_lower(phrase));
    if (count > 0) hits.push_back({std::string(phrase), std::string(line.substr(tab2 + 1)), count});
  }
  return hits;
}

std::vector<StockPhraseHit> stock_phrases_doc(std::string_view text, std::string_view code) {
  // "pt-BR" gives base "pt"; without a dash the base is the whole code.
  return match_stock_phrase_rows(stock_phrase_list(), to_lower(text), code, code.substr(0, code.find('-')));
}

}  // namespace bm::system
