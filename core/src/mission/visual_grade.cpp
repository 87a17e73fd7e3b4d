/*
 * Runs the repository's visual probe as if it were a mission criterion and keeps its failure text
 * on the mission. run_visual_grade builds a throwaway criterion and passes it to
 * run_criterion_check with the caller's time limit; visual_grade_verdict then turns the result
 * into a yes or no and updates the mission in memory, without saving it.
 */
#include "mission/visual_grade.h"

#include <fmt/format.h>

#include "mission/criterion_check.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

// Line breaks become spaces, trimmed, cut to 237 characters and "..." past 240.
std::string clipped(std::string_view text) {
  std::string flat(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  std::string trimmed(system::trim(flat));
  if (trimmed.size() <= 240) return trimmed;
  return std::string(system::utf8_prefix(trimmed, 237)) + "...";
}

}  // namespace

std::optional<VisualGrade> run_visual_grade(const fs::path& worktree, const Mission& mission,
                                            std::chrono::nanoseconds time_limit) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as having no script instead of
  // throwing.
  if (!fs::is_regular_file(worktree / kVisualGradeScript, ec)) return std::nullopt;
  Criterion probe;
  probe.text = "visual grade";
  probe.check = fmt::format("sh {}", kVisualGradeScript);
  CheckRun run;
  run.folder = worktree;
  run.mission_base = mission.base_branch;
  run.time_limit = time_limit;
  run.stall_limit = check_stall_limit();
  run.mission = mission.id;
  auto outcome = run_criterion_check(probe, run);
  VisualGrade grade{outcome.passed, outcome.passed ? std::string() : outcome.output, outcome.seconds};
  system::log_line("mission", fmt::format("{} visual grade {} in {:.1f}s{}", mission.id,
                                          grade.passed ? "passed" : "failed", grade.seconds,
                                          grade.passed ? "" : ", probe failed"));
  return grade;
}

bool visual_grade_verdict(const std::optional<VisualGrade>& grade, Mission& mission) {
  if (!grade || grade->passed) {
    // A pass, or a worktree without the script, also clears the text left by an earlier failure,
    // so an old finding does not outlive its cause.
    mission.extra.remove("visualGrade");
    return true;
  }
  mission.extra.set("visualGrade",
                    fmt::format("the probe `sh {0}` failed: {1} | fix them and run `sh {0}` yourself; it prints the "
                                "same findings",
                                kVisualGradeScript, clipped(grade->output)));
  return false;
}

}  // namespace bm::mission
