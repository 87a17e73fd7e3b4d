#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merge/key_value_line.h"

namespace bm::merge {

// Writes the merged text of a conflicted file from its three versions, or declines.
// Settles only regions where one side kept the base, both made the same change, both
// only inserted at the same spot, or no key of a key-value list changed on both sides.
std::optional<std::string> settle_three_way_text(std::string_view base, std::string_view ours, std::string_view theirs);

// The lines of a text: each ends just after its LF; the last may lack one.
std::vector<std::string_view> split_lines(std::string_view text);

// Per base line, the index of the equal side line, or nothing; matches never cross.
std::vector<std::optional<std::size_t>> match_lines(std::span<const std::string_view> base,
                                                    std::span<const std::string_view> side);

// Braces, parentheses and square brackets: +1 per opener, -1 per closer.
struct BracketTally {
  std::int64_t braces = 0;
  std::int64_t parens = 0;
  std::int64_t squares = 0;
  bool operator==(const BracketTally&) const = default;
  bool balanced() const { return braces == 0 && parens == 0 && squares == 0; }
};
BracketTally bracket_tally(std::span<const std::string_view> lines);

struct KeyValueEntry {
  std::string_view line;
  bool passive = false;
  std::string key;
  std::string value;
  KeyValueStyle style = KeyValueStyle::bare;
};
struct KeyValueHunk {
  std::vector<KeyValueEntry> entries;
  std::vector<std::pair<std::string, std::size_t>> keys;  // key text to entry index
  std::size_t key_count() const { return keys.size(); }
  const KeyValueEntry* find(std::string_view key) const;
};
// The settler's lookups of a key through a hunk's key table. The text is the entry's
// whole line; the value is empty for a passive entry. Nothing when the table lacks the
// key or names a position outside the entries.
std::optional<std::string_view> settle_lookup_text(std::span<const KeyValueEntry> entries,
                                                   std::span<const std::pair<std::string, std::size_t>> keys,
                                                   std::string_view name);
std::optional<std::string_view> settle_lookup_value(std::span<const KeyValueEntry> entries,
                                                    std::span<const std::pair<std::string, std::size_t>> keys,
                                                    std::string_view name);

// Nothing when a line is refused or a key occurs twice.
std::optional<KeyValueHunk> read_key_value_hunk(std::span<const std::string_view> lines);

// The line's content (without its ending, trailing white space and one final ","), then
// "," when add is set, then the line's own CR/LF ending.
std::string with_trailing_comma(std::string_view line, bool add);

}  // namespace bm::merge
