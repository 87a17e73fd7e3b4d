/*
 * Looks up a language's writing rules by scanning the table for an exact code, after normalizing
 * free-form input.
 */
#include "system/writing_rules.h"

#include "system/language.h"

namespace bm::system {

// The comparison is case-sensitive, and the pointer refers into the static table.
const WritingRules* find_writing_rules(std::string_view code) {
  for (const auto& row : writing_rules_table())
    if (row.code == code) return &row;
  return nullptr;
}

const WritingRules& writing_rules_entry(std::string_view language) {
  if (const auto* row = find_writing_rules(normalize_language(language).code)) return *row;
  // The table must keep its "en" row, because this result is dereferenced unchecked.
  return *find_writing_rules("en");
}

}  // namespace bm::system
