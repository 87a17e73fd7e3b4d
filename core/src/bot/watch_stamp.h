#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::bot {

// "<modification time in ns since 1970>:<size>", links followed; the time is 0 before
// 1970; the empty text when the metadata cannot be read.
std::string stat_stamp(const std::filesystem::path& path);

struct GitFolders {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
};

// The checkout's git folder (".git", or where a "gitdir:" file points) and its common
// folder ("commondir", else the git folder); none unless HEAD there is a regular file.
std::optional<GitFolders> resolve_git_dir(const std::filesystem::path& checkout);

}  // namespace bm::bot
