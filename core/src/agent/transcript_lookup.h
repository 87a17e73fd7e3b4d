// Finding an agent tool's own record of a conversation: Claude's transcript below its
// `projects` folder, and a Grok conversation below its `sessions` folder.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace bm::agent {

// The folder name Claude gives a working folder: every UTF-16 unit that is not an ASCII
// letter or digit becomes one "-" (so a character beyond the BMP becomes two).
std::string claude_project_folder_name(std::string_view folder);
// `<id>.jsonl` in the working folder's project folder, else in any project folder (that
// scan's answers are kept for 15 seconds).
std::optional<std::filesystem::path> claude_transcript_in(const std::filesystem::path& config_dir, std::string_view id,
                                                          std::string_view working_folder);
// Drops the lookups of 15 seconds or older; the number dropped.
std::size_t prune_transcript_cache();

// The unclaimed Grok conversation of the working folder last written since the start.
std::optional<std::pair<std::string, std::filesystem::path>> grok_discover_in_sessions(
    const std::filesystem::path& grok_dir, std::string_view working_folder, std::chrono::system_clock::time_point start,
    const std::set<std::string>& claimed);

// A file's modification time, links followed.
std::optional<std::chrono::system_clock::time_point> file_mtime(const std::filesystem::path& path);

}  // namespace bm::agent
