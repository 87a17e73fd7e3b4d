// Passing visual grades kept under a key of the UI code they looked at, in this process's
// memory and, with the check-pass key, signed in the repository's git folder, so that the
// same UI code is not graded twice by any worktree or process of the repository.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/checks/check_pass_key.h"

namespace bm::mission {

inline constexpr std::size_t kVisualPassesInMemory = 128;
inline constexpr std::size_t kVisualPassLines = 400;

// The probe scripts; a change to either changes every key.
inline constexpr std::string_view kVisualGradeScript = ".brindlemor/visual-grade.sh";
inline constexpr std::string_view kVisualGradeModule = "desktop/scripts/visual-grade.mjs";

// `brindlemor/visual-passes` in the folder's git common dir.
std::optional<std::filesystem::path> visual_passes_file(const std::filesystem::path& folder);

// SHA-256 (lowercase hex) over the probe scripts, the UI roots' trees at the merge base
// with the mission base, and the UI files as the worktree holds them; none without UI files.
std::optional<std::string> ui_code_key(const std::filesystem::path& worktree, const std::optional<std::string>& base,
                                       const std::vector<std::string>& ui_files);

bool visual_pass_known(const std::filesystem::path& worktree, std::string_view key);
// Memory only.
void remember_visual_pass(const std::filesystem::path& worktree, std::string_view key);
// Memory and the signed file; a failed write is logged.
void store_visual_pass(const std::filesystem::path& worktree, std::string_view key,
                       const mission::CheckPassKey& pass_key);
// The signed file only.
bool read_signed_visual_pass(const std::filesystem::path& worktree, std::string_view key,
                             const mission::CheckPassKey& pass_key);

// For tests: empties this process's table.
void clear_visual_passes_for_testing();

}  // namespace bm::mission
