#include "calendar/requirement_headings.h"

#include <string>

#include "system/text.h"

namespace bm::calendar {
namespace {

constexpr RequirementHeadings kHeadings[] = {
    {"en", "Requirements", "Acceptance Criteria"},
    {"ko", "주요 요구사항", "완료 기준"},
};

}  // namespace

std::span<const RequirementHeadings> requirement_template_headings() { return kHeadings; }

bool has_requirement_headings(std::string_view text) {
  const std::string lower = system::to_lower(text);
  for (const auto& row : kHeadings) {
    for (std::string_view heading : {row.requirements, row.acceptance_criteria})
      if (lower.find(system::to_lower(heading)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace bm::calendar
