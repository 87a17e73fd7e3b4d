#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/query_refs.h"

namespace bm::mcp::search {

// One query word as the walk checks it on raw text: its own reference form, the
// pieces that must all occur, and the word (lower case).
struct SearchTerm {
  QueryRef word_ref;
  std::vector<std::string> pieces;
  std::string word;
};

// The parsed query handed to the walk. `target` is the reference a backlinks search
// looks for; none for a plain search.
struct SearchQuery {
  std::optional<QueryRef> target;
  std::vector<SearchTerm> terms;
  bool all_terms = true;
};

// Message ids, first and last, both included.
struct IdRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// What a term check knows of the record whose raw text it looks at.
struct RawCheck {
  std::string_view text;
  std::string_view name;     // may be empty
  std::string_view kind;     // kind word
  std::string_view channel;  // messages only
  IdRange ids;
};

// Only ASCII letters are folded; the needle is already lower case.
std::optional<std::size_t> find_ignore_ascii_case(std::string_view haystack, std::string_view needle);
// Non-overlapping occurrences, at most 5.
int count_occurrences(std::string_view haystack, std::string_view needle);
// 0 absent, 1 found as a word, 2 found only next to non-ASCII bytes.
int find_whole_word(std::string_view haystack, std::string_view needle);
// Text whose raw bytes cannot be trusted to show what it holds once decoded: JSON
// "\u" escapes, the capital I with dot, the Kelvin sign, NUL.
bool needs_careful_read(std::string_view text);
bool term_matches_raw(const RawCheck& check, const SearchTerm& term);
bool raw_prefilter(const SearchQuery& query, std::string_view text, std::string_view kind, std::string_view name,
                   std::string_view channel, IdRange ids, bool careful);

bool any_form_has_blank_or_hash(const std::vector<std::string>& forms);
bool any_form_is_word(const std::vector<std::string>& forms, std::string_view a, std::string_view b,
                      std::string_view c);

// Tiny readers of a one-line JSON object: the text from a one-letter key's value to the
// end of the line (`key` with its quotes), a plain string's bytes, a number's characters.
std::optional<std::string_view> raw_json_field(std::string_view line, std::string_view key);
std::optional<std::string_view> raw_json_string(std::string_view value);
std::optional<std::string_view> raw_json_number(std::string_view value);

}  // namespace bm::mcp::search
