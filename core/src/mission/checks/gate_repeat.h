#pragma once
// The merge gate's repeat record: how often a worktree's merge check failed at its current
// commit, what failed and why. The companion keeps it after every check run; the desktop
// program's stall wake reads it from the worktree's git folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/check_outcomes.h"

namespace bm::mission {

struct GateRepeat {
  std::string sha;
  std::uint32_t runs = 0;
  bool both = false;
  std::vector<std::string> checks;
  std::string cause;
  std::vector<std::string> beside;
  double at = 0;
  bool told = false;
  bool operator==(const GateRepeat&) const = default;
};

// The worktree's own git folder: its `.git` folder, or the one its `.git` file names.
std::optional<std::filesystem::path> gate_git_dir(const std::filesystem::path& worktree);
// None when the git folder or the file is missing, or the file lacks one of the eight keys.
std::optional<GateRepeat> read_gate_repeat(const std::filesystem::path& worktree);
// Writes the record atomically, or deletes the file for none; errors are ignored.
void write_gate_repeat(const std::filesystem::path& worktree, const std::optional<GateRepeat>& record);

struct GateFailureSummary {
  std::string cause;  // at most 240 characters
  std::vector<std::string> beside;
};
GateFailureSummary gate_failure_summary(std::string_view output);
// The checks of the last non-blank line "[changed-checks] FAILED in both runs after Ns: a, b".
std::vector<std::string> failed_in_both_runs(std::string_view output);
// The lines of a text with ANSI control sequences (ESC [ ... letter) taken out.
std::vector<std::string> lines_without_escapes(std::string_view text);
// The trimmed, non-empty pieces between commas.
std::vector<std::string> comma_list_items(std::string_view text);

// After a completed check run: keeps the merge check's failure record at the worktree's
// commit, or clears it when the merge check passed.
void record_gate_repeat(const std::filesystem::path& worktree, std::int64_t mission,
                        const std::vector<hub::Criterion>& criteria, const std::vector<CheckOutcome>& results);

}  // namespace bm::mission
