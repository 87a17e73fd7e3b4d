#pragma once
#include <span>
#include <string_view>

namespace bm::calendar {

// The two headings a requirement document written from the template carries, in one
// interface language.
struct RequirementHeadings {
  std::string_view language;
  std::string_view requirements;
  std::string_view acceptance_criteria;
};

// The languages whose requirement-document template this program has, in table order.
std::span<const RequirementHeadings> requirement_template_headings();

// Whether the text holds the requirements heading or the acceptance-criteria heading of
// any template language, letter case ignored.
bool has_requirement_headings(std::string_view text);

}  // namespace bm::calendar
