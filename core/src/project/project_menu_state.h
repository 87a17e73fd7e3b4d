#pragma once
#include <array>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "git/worktree_list.h"
#include "system/json.h"

namespace bm::project {

// Everything the project menu shows of a project, keys in the menu's order: whether it
// is a repository, its agent defaults and model choices, its merge settings, target and
// branches, its boost, its running sessions, its worktrees outside the project folder
// and its missing instruction files. Never fails: what cannot be read gives defaults
// and empty lists.
Json build_project_menu_state(const std::filesystem::path& data, const std::filesystem::path& hub_folder);

// The local branches in git's order; empty when git fails.
std::vector<std::string> local_branches(const std::filesystem::path& folder);
// origin's default branch, else main, else master, else the checked-out branch, else the
// first branch, else "main".
std::string default_branch_of(const std::filesystem::path& folder, const std::vector<std::string>& branches);
// The branches the work branch can be merged into: main first, then dev, then the rest,
// never the effective target.
std::vector<std::string> merge_choices(const std::vector<std::string>& branches, const std::string& target);
// The linked worktrees outside the project folder; empty unless the list's main
// worktree is the project folder.
std::vector<std::string> outside_worktrees(const std::vector<git::WorktreeEntry>& list,
                                           const std::filesystem::path& project_folder);
// A rules file as the project's work branch has it (the work branch's worktree copy, else
// git's copy on that branch), else the file in the project folder; none when neither reads.
std::optional<std::string> read_rules_file(const std::filesystem::path& project_folder, std::string_view name);
// Whether AGENTS.md, CLAUDE.md and MEMORY.md read (an empty file counts), in that order.
std::array<bool, 3> present_rules_files(const std::filesystem::path& project_folder);
// A rules text worth handing on: not blank, and not a pointer to CLAUDE.md.
bool is_usable_rules_text(std::string_view text);
// Of AGENTS.md, CLAUDE.md and MEMORY.md those that present_rules_files did not find.
std::vector<std::string> missing_instruction_files(const std::filesystem::path& project_folder);
// The agent sessions recorded for exactly this project folder that are not asleep.
std::size_t running_sessions_of(const std::filesystem::path& data, const std::filesystem::path& project_folder);

}  // namespace bm::project
