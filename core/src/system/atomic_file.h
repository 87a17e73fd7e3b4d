#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/unique_fd.h"

namespace bm::system {

// The failure of a file-system operation: the system's error number of the failing
// call, or one of our own kinds with its exact message.
struct IoError {
  enum class Kind { os, invalid_input, permission_denied, already_exists, write_zero };
  Kind kind = Kind::os;
  int os_error = 0;     // errno, for Kind::os
  std::string message;  // for our own kinds; empty for Kind::os

  // The text shown or logged: the message, or strerror of the error number.
  std::string text() const;
  static IoError from_errno(int error);
};

template <typename T>
using IoResult = std::expected<T, IoError>;

struct TempFile {
  UniqueFd fd;  // open for writing only
  std::filesystem::path path;
};

// 16 lowercase hexadecimal characters from 8 random bytes.
std::string temp_name_token();
// A new file "<prefix>-<token><suffix>" in an existing folder, mode 0600.
IoResult<TempFile> create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                    std::string_view suffix);
// A new private folder "<prefix>-<token>" inside the parent.
IoResult<std::filesystem::path> create_temp_dir(const std::filesystem::path& parent, std::string_view prefix);
// Makes sure the folder exists, is a real folder of the current user, and has mode 0700.
IoResult<std::filesystem::path> ensure_parent_dir(const std::filesystem::path& folder);
// Replaces the file's content whole: temporary sibling, fsync, rename. Refuses a
// target that is a symbolic link or a folder. The file ends with mode 0600.
IoResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bm::system
