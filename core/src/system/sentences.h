#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// The sentences of a text, each trimmed, empty ones dropped. A sentence ends at ".",
// "!", "?" or "…" followed by white space or the end, at a line break, and at the full
// stops and question marks of other scripts; closing quotes, brackets and further
// marks right after the end stay with it.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace bm::system
