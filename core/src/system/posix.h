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

IoResult<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
// Writes every byte, repeating short and interrupted writes; a write of nothing fails
// with "failed to write whole buffer".
IoResult<void> write_all(int fd, std::string_view bytes);
IoResult<void> fsync(int fd);
IoResult<struct stat> stat(const std::filesystem::path& path);
IoResult<struct stat> lstat(const std::filesystem::path& path);
IoResult<struct stat> fstat(int fd);
IoResult<void> mkdir(const std::filesystem::path& path, mode_t mode);
IoResult<void> chmod(const std::filesystem::path& path, mode_t mode);
IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
IoResult<void> unlink(const std::filesystem::path& path);
// flock(LOCK_EX), waiting for it.
IoResult<void> lock_exclusive(int fd);
// The whole content of a file.
IoResult<std::string> read_file(const std::filesystem::path& path);

}  // namespace bm::system::posix
