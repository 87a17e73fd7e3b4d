// A video clip that an agent session or a chat names by path, handed to the window only
// from the folders the program itself works in.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/worktree_paths.h"

namespace bm::project {

// Every project's folder, the worktrees folder, the temporary folder and the two
// screenshot folders, canonical, without the file-system root.
std::vector<std::filesystem::path> clip_folders(const std::filesystem::path& data);

// The clip's bytes: a video file of this account inside an allowed folder, at most 256 MiB.
[[nodiscard]] FileResult<std::string> read_video_clip(const std::filesystem::path& data,
                                                      const std::optional<std::string>& directory,
                                                      std::string_view path);

}  // namespace bm::project
