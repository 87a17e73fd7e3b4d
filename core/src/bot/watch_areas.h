#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

// The source keys a change notice's area words ("hub:issues, git, ...") name; none
// when a word is unknown or no word was given, so that every source is read again.
std::optional<std::set<std::string>> parse_changed_areas(std::string_view text);

// Whether a project's watched sources read git state (files or refs).
bool reads_git_sources(const std::set<std::string>& sources);

// The existing git files whose change means the current branch moved.
std::vector<std::filesystem::path> head_watch_files(const std::filesystem::path& checkout);
// The ref files of the named branches, or the nearest existing folder above a ref file
// that does not exist yet, and packed-refs.
std::vector<std::filesystem::path> ref_watch_files(const std::filesystem::path& checkout,
                                                   const std::vector<std::string>& refs);

}  // namespace bm::bot
