#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::project {

// A project's merge settings: one-value files of its hub folder, absent meaning the
// default, so storing the default removes the file.

// 1, 2, 4 or 8 from `stack-depth`; 8 for anything else.
std::uint32_t read_stack_depth(const std::filesystem::path& hub_folder);
// "off", "5m", "10m" or "30m" from `pass-wait`; "10m" for anything else.
std::string read_pass_wait(const std::filesystem::path& hub_folder);
// "merge", "pr" or "push" from `finish`; "merge" for anything else.
std::string read_finish_mode(const std::filesystem::path& hub_folder);
// The branch missions start from and deliver to; none follows the branch checked out in
// the project folder.
std::optional<std::string> read_target_branch(const std::filesystem::path& hub_folder);

// The writers check the value, store it (or remove the file for the default), log the
// change under "hub" and give the stored value; an unknown value or a file failure is the
// error text, and the old value stays.
[[nodiscard]] std::expected<std::uint32_t, std::string> write_stack_depth(const std::filesystem::path& hub_folder,
                                                                          std::uint64_t depth);
[[nodiscard]] std::expected<std::string, std::string> write_pass_wait(const std::filesystem::path& hub_folder,
                                                                      std::string_view wait);
[[nodiscard]] std::expected<std::string, std::string> write_finish_mode(const std::filesystem::path& hub_folder,
                                                                        std::string_view finish);

// The setting file written with a line feed, or removed when the value is the default.
[[nodiscard]] std::expected<void, std::string> store_hub_setting(const std::filesystem::path& hub_folder,
                                                                 std::string_view file, std::string_view value,
                                                                 bool is_default);

// The work branch of the project a hub records: the repository's, else the default name.
std::string hub_work_branch(const std::filesystem::path& hub_folder);
// The branch checked out in a folder, as git's symbolic-ref gives it; empty when none.
std::string checked_out_branch(const std::filesystem::path& folder);

}  // namespace bm::project
