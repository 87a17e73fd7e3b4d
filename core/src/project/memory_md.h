#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::project {

// The entries of the project's `MEMORY.md`: its non-empty lines, list markers and
// heading marks taken off; empty when there is no such file.
std::vector<std::string> memory_md_entries(const std::filesystem::path& project_folder);

// The user's remembered preferences in a MEMORY.md text: the first 100 lines at most,
// headings, blank lines and the file's own rule 1 (a first line naming "100") left out,
// one list marker ("- ", "* ", "• " or "12. ") taken off each.
std::vector<std::string> parse_memory_rules(std::string_view text);

// The rules of the project's MEMORY.md as the work branch has it, else as the project
// folder has it; empty when neither gives any.
std::vector<std::string> read_memory_rules(const std::filesystem::path& project_folder);

// A file's text on the project's work branch: from a worktree that has the branch
// checked out, else from the branch itself; none when neither has it.
std::optional<std::string> read_work_branch_file(const std::filesystem::path& project_folder,
                                                 std::string_view file_name);

}  // namespace bm::project
