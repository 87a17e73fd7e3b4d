// Whether a git command line changes a repository, and which repository folders.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/shell_command.h"

namespace bm::git {

// Appends the folders a git invocation writes (one verb for all), or scans the command
// of a shell alias defined with -c one level deeper.
void git_writes(const std::vector<std::string>& args, const ShellAssignments& assignments, ShellScanContext& context,
                int depth);
// "alias.NAME=!COMMAND" as (name, command).
std::optional<std::pair<std::string, std::string>> parse_shell_alias(std::string_view setting);
// A setting that could make any git command run other programs.
bool is_risky_git_config(std::string_view setting);

}  // namespace bm::git
