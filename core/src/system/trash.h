// The user's trash in the freedesktop.org layout, so a removed entry can be put back
// from the file manager.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace bm::system {

// The trash folder: `Trash` in XDG_DATA_HOME when set and not empty, else in
// `.local/share` of the home folder.
std::filesystem::path trash_folder();

// Moves the entry into the trash's `files` with its info file in `info`; the error is
// one sentence ("no file name", "the trash has too many files of this name", or the
// system's text).
[[nodiscard]] std::expected<void, std::string> move_to_trash(const std::filesystem::path& entry);

}  // namespace bm::system
