#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::merge {

// Merges the branch a project's missions deliver to into the branch the user chose,
// under the repository's merge lock, in a folder where the chosen branch is checked out
// (made in the worktrees folder when there is none). Uncommitted work there is kept; a
// merge that fails leaves both branches as they were. Gives the sentence for the user,
// or the one saying why nothing was merged.
[[nodiscard]] std::expected<std::string, std::string> merge_work_branch(const std::filesystem::path& hub_folder,
                                                                        std::string_view branch);

}  // namespace bm::merge
