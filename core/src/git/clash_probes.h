#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::git {

// Whether merging origin's main branch into the checkout's HEAD would conflict: the main
// branch name and the conflicting paths, else nothing. Reads only; never fetches.
std::optional<std::pair<std::string, std::vector<std::string>>> predict_main_clash(const std::filesystem::path& repo);
// The repository's rerere cache holds at least one recorded resolution.
bool rerere_has_records(const std::filesystem::path& repo);
// The first 8 characters of a commit id, for texts and log lines.
std::string short_hash(std::string_view id);

}  // namespace bm::git
