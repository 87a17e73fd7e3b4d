#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store_text.h"

namespace bm::mcp {

// Vets every non-empty check command against forms that can never pass here (a program
// that is not installed, a command path that does not exist, Windows `findstr`
// options, `cargo test` with several names before `--`, vitest through `--prefix`
// without changing folder). Runs no check. The first refusal in criterion order:
// "Criterion #{}: {}", logged.
std::optional<std::string> lint_criteria_checks(const std::vector<CriterionInput>& criteria);
// The same, with relative command paths looked up in the worktree.
std::optional<std::string> lint_criteria_in_worktree(const std::vector<CriterionInput>& criteria,
                                                     const std::filesystem::path& worktree);

}  // namespace bm::mcp
