#pragma once
#include <string>
#include <string_view>

#include "system/writing_rules.h"

namespace bm::mcp {

using system::find_writing_rules;
using system::writing_rules_entry;
using system::writing_rules_table;
using system::WritingRules;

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
