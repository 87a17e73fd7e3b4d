// Reading and saving a worktree's files for the desk: kinds and limits decided before a
// byte is read, the stamp of the bytes on disk, and saves that keep the file's form.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "project/worktree_paths.h"

namespace bm::project {

inline constexpr std::uint64_t kTextLimit = 2'097'152;
inline constexpr std::uint64_t kImageLimit = 67'108'864;
inline constexpr std::uint64_t kVideoLimit = 268'435'456;

enum class FileKind { text, image, video, binary, large };
// "text", "image", "video", "binary" or "large".
std::string_view file_kind_word(FileKind kind);

// 24 lowercase hexadecimal digits: the first 12 bytes of the bytes' SHA-256.
std::string content_stamp(std::string_view bytes);
// Without a leading byte-order mark, every CR LF and then every lone CR as LF.
std::string normalize_text(std::string_view bytes);
// The new LF text given the old file's mark and line endings (see the save).
std::string restore_line_endings(std::string_view old_bytes, std::string_view new_text);

// The whole file; errors as refusals.
[[nodiscard]] FileResult<std::string> read_file_bytes(const std::filesystem::path& file);
// Writes through a ".bm-save-{pid}-{n}" sibling moved over the file, keeping its
// permission bits; a file without any write bit is refused as permission denied.
[[nodiscard]] std::error_code replace_file_keeping_mode(const std::filesystem::path& file, std::string_view bytes);

struct FileOpen {
  std::string path;  // as given
  FileKind kind = FileKind::binary;
  std::string text;
  std::string stamp;
  std::uint64_t size = 0;
};
[[nodiscard]] FileResult<FileOpen> open_project_file(const std::filesystem::path& work, std::string_view path);
// The bytes of a picture or video, by the path's extension; anything else is binary.
[[nodiscard]] FileResult<std::string> read_media_file(const std::filesystem::path& work, std::string_view path);
// Writes the text when the file still has the stamp; answers the new stamp.
[[nodiscard]] FileResult<std::string> save_worktree_file(const std::filesystem::path& work, std::string_view path,
                                                         std::string_view text, std::string_view stamp);

// The extension of a path's last component, lower-cased; none for a name whose only dot
// is its first character.
std::string path_extension(std::string_view path);

}  // namespace bm::project
