#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::project {

// The user's board choices, the same for every project: `board-filter` and
// `board-assignee` in the data folder, each holding one word.

// The stored word, or "all" when it is missing or not one of the allowed words.
std::string board_filter_pref(const std::filesystem::path& data);
std::string board_assignee_pref(const std::filesystem::path& data);

[[nodiscard]] std::expected<void, std::string> set_board_filter_pref(const std::filesystem::path& data, std::string_view value);
[[nodiscard]] std::expected<void, std::string> set_board_assignee_pref(const std::filesystem::path& data, std::string_view value);

}  // namespace bm::project
