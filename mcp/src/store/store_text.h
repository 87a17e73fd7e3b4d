#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mcp {

// Small pure helpers of the hub tools around ticket keys, suggestions, criteria and
// mission texts.

// "BRI-12" from "BRI-12" or "BRI-12-3"; nothing for any other shape.
std::optional<std::string> parse_ticket_key(std::string_view text);

// The board's Suggested label in any of its eight languages, byte for byte.
bool is_suggested_label(std::string_view label);
// A to-do issue that no mission, workflow or GitHub item holds, following another or
// labelled Suggested.
bool is_suggested_issue(const Json& issue);

struct CriterionInput {
  std::string text;
  std::optional<std::string> check;
  std::optional<double> quiet;
  bool operator==(const CriterionInput&) const = default;
};
// The tool argument `criteria` as criterion inputs; items of another shape are skipped.
std::vector<CriterionInput> parse_criteria_arg(const Json* value);
// The check commands of the inputs, in order.
std::vector<std::optional<std::string>> criteria_checks(const std::vector<CriterionInput>& criteria);

// Two decimals without trailing zeros or point: 0.5, 2, 1.25.
std::string format_decimal(double value);
// Lower-cased words split into their adjacent character pairs (a one-character word whole).
std::set<std::string> text_bigrams(std::string_view text);
// "mission 7" or "ABC-12 (mission 7)".
std::string mission_label(std::int64_t number, const std::optional<std::string>& ticket_key);
// The first non-empty line, trimmed, at most 200 characters.
std::string first_line_summary(std::string_view text);
// The number of a ticket key with the given prefix found in the text.
std::optional<std::int64_t> ticket_number(std::string_view text, std::string_view prefix);

}  // namespace bm::mcp
