#pragma once
// Thin wrappers over the syscalls the core uses: each retries EINTR, opens with
// O_CLOEXEC, refuses paths with a NUL byte, and turns errno into an IoError here only.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "system/io_error.h"
#include "system/unique_fd.h"

namespace bm::system::posix {

// The error every call gives for a path that holds a NUL byte.
IoError nul_byte_error();

[[nodiscard]] IoResult<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
// Writes every byte, repeating short and interrupted writes; a write of nothing fails
// with "failed to write whole buffer".
[[nodiscard]] IoResult<void> write_all(int fd, std::string_view bytes);
[[nodiscard]] IoResult<void> fsync(int fd);
[[nodiscard]] IoResult<struct stat> stat(const std::filesystem::path& path);
[[nodiscard]] IoResult<struct stat> lstat(const std::filesystem::path& path);
[[nodiscard]] IoResult<struct stat> fstat(int fd);
[[nodiscard]] IoResult<void> mkdir(const std::filesystem::path& path, mode_t mode);
[[nodiscard]] IoResult<void> chmod(const std::filesystem::path& path, mode_t mode);
[[nodiscard]] IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
[[nodiscard]] IoResult<void> unlink(const std::filesystem::path& path);
// flock(LOCK_EX), waiting for it.
[[nodiscard]] IoResult<void> lock_exclusive(int fd);
// The whole content of a file.
[[nodiscard]] IoResult<std::string> read_file(const std::filesystem::path& path);
// Appends what the descriptor gives until its end.
[[nodiscard]] IoResult<void> append_until_end(int fd, std::string& out);
// Everything the descriptor gives until its end; a read error ends the text there.
std::string read_until_end(int fd);

}  // namespace bm::system::posix
