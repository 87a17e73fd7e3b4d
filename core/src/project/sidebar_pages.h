#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::project {

// The pages the user may hide from the sidebar, in the order they are always kept.
const std::vector<std::string_view>& known_sidebar_pages();

// The hidden pages of the layout file, known names only, in the fixed order.
std::vector<std::string> read_hidden_pages(const std::filesystem::path& data_folder);
// Stores the known names among `pages` (an empty list stays as an empty array).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> save_hidden_pages(
    const std::filesystem::path& data_folder, const std::vector<std::string>& pages);

// The project list's sort mode: "recent", "project" or "projectNewest" (the default).
std::string read_sidebar_sort(const std::filesystem::path& data_folder);
// Stores the mode as its two flags; any other word is stored as "projectNewest".
[[nodiscard]] std::expected<std::string, std::string> save_sidebar_sort(const std::filesystem::path& data_folder,
                                                                        std::string_view mode);

}  // namespace bm::project
