#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "system/json.h"

namespace bm::mission {

// Checks that decide by finding wording in another command's output (a piped grep, a
// `test` against a literal) grade weakly. Reading only: nothing is run.

// The kinds by their stored names, in code order.
inline constexpr std::string_view kWeaknessNames[] = {"negation", "candidates", "extra-words", "spelling"};

// The weakness codes of a check command, ascending, without repeats.
std::vector<int> weak_grading_reasons(std::string_view command);
// Whether a pattern or literal stands for specific wording, not a status word or code token.
bool pattern_expects_wording(std::string_view pattern);
std::size_t count_words_with_letters(const std::vector<std::string>& words);

// Sets `trust.weak` on every criterion object of the array (removing it, and an empty
// `trust`, when a check has no weakness); logs new weaknesses. True when any changed.
bool mark_weak_grading(Json& criteria, std::int64_t mission);
// The same on a mission's typed criteria: `trust` lives among each criterion's extra keys.
bool rate_check_trust(std::vector<hub::Criterion>& criteria, std::int64_t mission);

}  // namespace bm::mission
