#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// One listed phrase found in a text.
struct StockPhraseHit {
  std::string phrase;   // as the list writes it
  std::string instead;  // what to write instead
  std::size_t count = 0;
};

// The built-in list: "<code or *>\t<phrase>\t<what to write instead>" a row.
std::string_view stock_phrase_list();

// The listed phrases of the language found in the text (case-insensitive, plain
// text), in list order. Rows of "*", of the code itself and of its primary code apply.
std::vector<StockPhraseHit> stock_phrases_doc(std::string_view text, std::string_view code);
// The rows of a table that apply to the code or its base code, each phrase counted in
// the lower-cased text without overlaps, in table order.
std::vector<StockPhraseHit> match_stock_phrase_rows(std::string_view table, std::string_view lowered,
                                                    std::string_view code, std::string_view base);

}  // namespace bm::system
