// The repository's own look at a mission's user interface: `.brindlemor/visual-grade.sh`
// run in the worktree beside the checks; any failure of it fails the grading.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mission/mission_record.h"

namespace bm::mission {

inline constexpr std::string_view kVisualGradeScript = ".brindlemor/visual-grade.sh";

struct VisualGrade {
  bool passed = false;
  std::string output;  // what the probe printed when it failed
  double seconds = 0;
};

// None when the worktree has no visual-grade script (a regular file, links followed).
std::optional<VisualGrade> run_visual_grade(const std::filesystem::path& worktree, const Mission& mission,
                                            std::chrono::nanoseconds time_limit);

// Writes `visualGrade` (the failure text) or removes it; true when the grading may pass.
bool visual_grade_verdict(const std::optional<VisualGrade>& grade, Mission& mission);

}  // namespace bm::mission
