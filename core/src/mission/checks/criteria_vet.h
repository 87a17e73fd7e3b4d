#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::mission {

// Vets every non-empty check command against forms that can never pass here (a program
// that is not installed, a command path that does not exist, Windows `findstr`
// options, `cargo test` with several names before `--`, vitest through `--prefix`
// without changing folder). Runs no check. Relative command paths are looked up in the
// worktree when one is given. The first refusal in criterion order: "Criterion #{}: {}",
// logged.
std::optional<std::string> vet_criteria_checks(const std::vector<std::optional<std::string>>& checks,
                                               const std::optional<std::filesystem::path>& worktree = std::nullopt);

}  // namespace bm::mission
