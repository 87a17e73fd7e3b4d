// The lines of a requirement document that a mission can verify: its acceptance
// checklist, or without one the list items under its requirement headings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

inline constexpr std::size_t kMaxRequirementItems = 12;

struct RequirementItem {
  std::string label;
  std::optional<std::string> check;
  std::size_t line = 0;
  bool ticked = false;
  bool operator==(const RequirementItem&) const = default;
};

struct CheckboxLine {
  bool ticked = false;
  std::string text;
};

// At most twelve, in document order.
std::vector<RequirementItem> parse_requirement_items(std::string_view text);
std::optional<RequirementItem> make_requirement_item(std::size_t line, std::string_view text, bool ticked);
std::optional<CheckboxLine> parse_checkbox_line(std::string_view line);
// The words joined by single spaces, lower-cased: the form items are matched in.
std::string normalize_item_text(std::string_view text);
// Whether a heading names a requirements or acceptance section in any interface language.
bool is_localized_requirement_heading(std::string_view heading);
// One criterion per open item, numbered from 1, tied to its line by the key prdItem.
std::vector<hub::Criterion> prd_item_criteria(std::string_view text);

}  // namespace bm::mission
