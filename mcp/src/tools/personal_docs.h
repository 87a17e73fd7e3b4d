#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mcp {

// A text made ready for phrase counts: lower-cased whole and split into words.
struct PhraseText {
  std::string lower;
  std::vector<std::string> words;
};
PhraseText prepare_phrase_text(std::string_view text);
// How often the lower-case phrase occurs: word by word for alphabetic scripts (each
// phrase word a prefix of the text word), as plain text for the others.
std::size_t count_phrase(const PhraseText& text, std::string_view phrase);
// Whether a document reads as the user's own job hunt, interview, pay or benefits.
bool looks_personal(std::string_view name, std::string_view text);

}  // namespace bm::mcp
