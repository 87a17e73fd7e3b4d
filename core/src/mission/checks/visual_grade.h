// The repository's own look at a mission's user interface: when the mission changed UI
// files, `.brindlemor/visual-grade.sh` runs in the worktree beside the checks and writes
// its findings into an app log of its own; any finding, or a failing probe, fails the
// grading. A pass is kept for the exact UI code it looked at (`visual_passes.h`).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/visual_passes.h"

namespace bm::mission {

// How much of the probe's log is read for findings.
inline constexpr std::size_t kVisualLogTail = 262144;

struct VisualGrade {
  std::vector<std::string> ui_files;
  std::vector<std::string> layout_problems;
  std::vector<std::string> runtime_errors;   // whole log lines
  std::optional<std::string> probe_failure;  // the probe's output when it failed without findings
  double seconds = 0;                        // 0 for a kept pass
  bool passes() const { return layout_problems.empty() && runtime_errors.empty() && !probe_failure; }
};

// None when the worktree has no probe script or the mission changed no UI file.
std::optional<VisualGrade> visual_grade(const std::filesystem::path& worktree, const std::optional<std::string>& base,
                                        std::chrono::nanoseconds time_limit, std::int64_t mission);

// Writes `visualGrade` (the failure text) or removes it; true when the grading may pass.
bool record_visual_grade(const std::optional<VisualGrade>& grade, hub::Mission& mission);

// Files changed against the base, uncommitted or untracked, sorted, each once.
std::vector<std::string> changed_files(const std::filesystem::path& worktree, const std::optional<std::string>& base);
// The UI files among the paths, "/"-separated, sorted, each once.
std::vector<std::string> ui_files_of(const std::vector<std::string>& paths);
bool is_ui_file(std::string_view path);

VisualGrade run_visual_grade_script(const std::vector<std::string>& ui_files, std::string_view command,
                                    const std::filesystem::path& worktree, const std::optional<std::string>& base,
                                    std::chrono::nanoseconds time_limit, std::int64_t mission);

// What the agent is told to fix; empty for a passing grade.
std::string visual_failure_text(const VisualGrade& grade);

}  // namespace bm::mission
