#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace bm::git {

// Updates origin's main and work branches' remote-tracking refs in one fetch; a work
// branch that origin does not have yet is normal, and then only the main branch is
// fetched. The refs are refs/remotes/origin/<main> and refs/remotes/origin/<work>.
[[nodiscard]] std::expected<void, std::string> fetch_for_refresh(const std::filesystem::path& repo, const std::string& work_branch,
                                                   const std::string& main_branch,
                                                   const std::string& origin_main_ref,
                                                   const std::string& origin_work_ref);

}  // namespace bm::git
