#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The refusal of one check command as the lint above words it (no criterion number).
std::optional<std::string> lint_check_command(std::string_view check,
                                              const std::optional<std::filesystem::path>& worktree = std::nullopt);
// The shell's own syntax error for the check (`sh -n -c`), or none when it parses.
std::optional<std::string> shell_syntax_error(std::string_view check);
// The names a check gives `cargo test` before `--` when it gives more than one.
std::optional<std::vector<std::string>> cargo_test_names(std::string_view check);

// A check's command that cannot be found: not on the PATH, or a path that does not exist.
struct MissingCommand {
  std::string command;
  bool is_path = false;
};
std::optional<MissingCommand> command_on_path(std::string_view check,
                                              const std::optional<std::filesystem::path>& worktree = std::nullopt);

}  // namespace bm::mission
