#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::workflow {

// The marker lines a headless agent's report carries, taken out of the text that is
// stored as the step's output. Markers are recognised through Markdown decoration.

// The report without its "BRINDLEMOR-STEP-FAILED" line when one of its last three
// non-empty lines is that marker; none otherwise (the step did not report a failure).
std::optional<std::string> strip_step_failed_marker(std::string_view report);

// The report without its "BRINDLEMOR-GOAL-COMPLETE" line when one of its lines is that
// marker; none otherwise (the goal loop goes on).
std::optional<std::string> take_goal_complete_marker(std::string_view report);

struct NextSuggestion {
  std::string rest;   // the report without the follow-up block
  std::string title;  // at most 80 characters
  std::string body;   // at most 2000 characters
};
// The last "BRINDLEMOR-NEXT:" block of the report, or none.
std::optional<NextSuggestion> take_next_suggestion(std::string_view report);

}  // namespace bm::workflow
