#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::merge {

// Stores the branch a project's missions start from and deliver to: none (blank or
// absent) follows the checked-out branch and is stored as "-"; a main branch name or the
// work branch itself removes the file. When the branch this comes to differs from the
// one before, the open missions based on the old one move to the new one. Gives the
// stored target (none for the checked-out branch), or the file error's text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> write_target_branch(
    const std::filesystem::path& hub_folder, const std::optional<std::string_view>& branch);

}  // namespace bm::merge
