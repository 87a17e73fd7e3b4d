#pragma once
#include <array>
#include <string>
#include <string_view>

namespace bm::mcp {

// How to write for the user, in one interface language.
struct WritingRules {
  std::string_view code;  // the interface language code
  std::string_view name;  // its English name
  std::string_view rules;
};

// The 40 rows, in the language table's order.
const std::array<WritingRules, 40>& writing_rules_table();
// The row with exactly this code, or none.
const WritingRules* find_writing_rules(std::string_view code);
// The row for a language as settings or the environment give it (code, name or
// locale); the English row when it names none of the table.
const WritingRules& writing_rules_entry(std::string_view language);
// The same lookup under the name the hub tools use.
const WritingRules& language_entry(std::string_view language);

// Read out with every polish report, whatever the language.
inline constexpr std::string_view kPolishRules =
    "Keep names, ticket numbers, paths, commands and numbers as they are. Add no claim and drop no fact. One "
    "point a sentence; the result first, the method after. Rewrite each named phrase as the concrete fact it "
    "stands for, then read the text once more and drop every word it reads the same without.";

// The only changes polish makes itself: Korean particle pairs settled and the
// spaces and tabs at the end of every line dropped (a carriage return stays).
std::string tidy_polished_text(std::string_view text);
std::string fix_particles_and_line_ends(std::string_view text);

}  // namespace bm::mcp
