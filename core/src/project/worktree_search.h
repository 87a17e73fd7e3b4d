// The desk's search of a worktree: file names first, then lines, bounded so that a
// big repository answers as fast as a small one.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::project {

struct FileHit {
  std::string path;
  std::optional<std::uint64_t> line;  // none for a name hit
  std::string text;                   // the line, trimmed, at most 200 characters
  bool operator==(const FileHit&) const = default;
};

inline constexpr std::size_t kNameHitLimit = 100;
inline constexpr std::size_t kHitLimit = 200;

// Name hits (paths whose last component holds the words first) and then line hits from
// git grep, or from a scan of the listed files where git cannot search. Never fails.
std::vector<FileHit> search_worktree(const std::filesystem::path& work, std::string_view words,
                                     const std::vector<std::string>& files);

}  // namespace bm::project
