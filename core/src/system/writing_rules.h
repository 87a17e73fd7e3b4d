#pragma once
#include <array>
#include <string_view>

namespace bm::system {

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

}  // namespace bm::system
