#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bm::browser {

// What an earlier built-in browser left behind, removed once per data folder (marker
// `old-browser-cleanup-done`), and cached Chrome builds, removed on every run.
struct CleanupSummary {
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> removed;
  std::vector<std::pair<std::filesystem::path, std::string>> failed;
  std::uint64_t total_bytes = 0;  // saturating
  bool already_done = false;
};

CleanupSummary first_run_cleanup(const std::filesystem::path& data, const std::filesystem::path& home);
CleanupSummary cleanup_cached_chrome_builds(const std::filesystem::path& home);
// Removes a file, link or whole folder and notes the outcome; a missing path is no failure.
void remove_legacy_path(const std::filesystem::path& path, CleanupSummary& summary);
// Bytes of a file or link, or of everything in a folder; links are not followed.
std::uint64_t tree_size(const std::filesystem::path& path);

}  // namespace bm::browser
