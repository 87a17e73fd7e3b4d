#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bot/ref_record.h"

namespace bm::bot {

// commit:<sha> of the project's repository; secret paths are named, never shown.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_commit_ref(const std::filesystem::path& hub_folder,
                                                                         std::string_view sha);
// git:diff: the uncommitted changes of `work_folder` when it is a folder, else of the
// project's folder; secret paths are listed without their diffs.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_diff_ref(
    const std::filesystem::path& hub_folder, const std::optional<std::filesystem::path>& work_folder);

// The last component of the hub folder's path, as the ref log lines name it.
std::string hub_folder_name(const std::filesystem::path& hub_folder);

}  // namespace bm::bot
