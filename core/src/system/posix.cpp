/*
 * Wraps POSIX file calls so that failures come back as IoError values instead of through errno.
 * Path calls first refuse names with a NUL byte, and the calls run through a shared helper are
 * repeated when a signal interrupts them. Reading and writing loop until all bytes are moved,
 * because one system call may handle only a part.
 */
#include "system/posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace bm::system::posix {
namespace {

// c_str() ends at the first NUL for the system, so "a\0b" would act on "a", a different file.
bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// The call must return a negative number and set errno on failure, as system calls do. Errors
// other than EINTR are left to the caller.
template <typename F>
int retry(F&& call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Has to run straight after the failed call, before anything else can change errno.
std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

[[nodiscard]] IoResult<struct stat> stat_with(int (*fn)(const char*, struct stat*), const std::filesystem::path& path) {
  if (has_nul(path)) return std::unexpected(nul_byte_error());
  struct stat st {};
  if (retry([&] { return fn(path.c_str(), &st); }) < 0) return last_error();
  return st;
}

}  // namespace

IoError nul_byte_error() {
  return IoError::of(IoError::Kind::invalid_input, "file name contained an unexpected NUL byte");
}

[[nodiscard]] IoResult<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode) {
  if (has_nul(path)) return std::unexpected(nul_byte_error());
  // O_CLOEXEC is added to the caller's flags, so programs started later through exec do not
  // inherit the descriptor.
  int fd = retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return last_error();
  return UniqueFd(fd);
}

// On an error part of the bytes may already be in the file; nothing is taken back.
[[nodiscard]] IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::unexpected(IoError::of(IoError::Kind::write_zero, "failed to write whole buffer"));
    // If 2 of the 5 bytes of "hello" were taken, the next round writes "llo".
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

[[nodiscard]] IoResult<void> fsync(int fd) {
  if (retry([&] { return ::fsync(fd); }) < 0) return last_error();
  return {};
}

[[nodiscard]] IoResult<struct stat> stat(const std::filesystem::path& path) { return stat_with(::stat, path); }
// Describes a symbolic link itself, where stat follows it to its target.
[[nodiscard]] IoResult<struct stat> lstat(const std::filesystem::path& path) { return stat_with(::lstat, path); }

[[nodiscard]] IoResult<struct stat> fstat(int fd) {
  struct stat st {};
  if (retry([&] { return ::fstat(fd, &st); }) < 0) return last_error();
  return st;
}

[[nodiscard]] IoResult<void> mkdir(const std::filesystem::path& path, mode_t mode) {
  if (has_nul(path)) return std::unexpected(nul_byte_error());
  if (retry([&] { return ::mkdir(path.c_str(), mode); }) < 0) return last_error();
  return {};
}

[[nodiscard]] IoResult<void> chmod(const std::filesystem::path& path, mode_t mode) {
  if (has_nul(path)) return std::unexpected(nul_byte_error());
  if (retry([&] { return ::chmod(path.c_str(), mode); }) < 0) return last_error();
  return {};
}

[[nodiscard]] IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(nul_byte_error());
  if (retry([&] { return ::rename(from.c_str(), to.c_str()); }) < 0) return last_error();
  return {};
}

[[nodiscard]] IoResult<void> unlink(const std::filesystem::path& path) {
  if (has_nul(path)) return std::unexpected(nul_byte_error());
  if (retry([&] { return ::unlink(path.c_str()); }) < 0) return last_error();
  return {};
}

// Waits until the lock is free. flock is advisory: it holds back only programs that also ask for
// it, and it ends when the last descriptor for this open file is closed.
[[nodiscard]] IoResult<void> lock_exclusive(int fd) {
  if (retry([&] { return ::flock(fd, LOCK_EX); }) < 0) return last_error();
  return {};
}

[[nodiscard]] IoResult<void> append_until_end(int fd, std::string& out) {
  // Straight into the string: a 64 KiB buffer on the stack overflows the small stacks the
  // program's watcher threads run on.
  constexpr std::size_t kChunk = 65536;
  for (;;) {
    std::size_t had = out.size();
    out.resize(had + kChunk);
    ssize_t n = ::read(fd, out.data() + had, kChunk);
    // Cuts off the unused part: with 10 bytes before and 5 read, the size becomes 15. An error or
    // the end of the file restores the old size, so a repeated read starts at the same place.
    out.resize(n > 0 ? had + static_cast<std::size_t>(n) : had);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
  }
}

// A read error is dropped and the bytes read up to then are returned, so a caller cannot tell a
// partial result from a full one.
std::string read_until_end(int fd) {
  std::string out;
  (void)append_until_end(fd, out);
  return out;
}

[[nodiscard]] IoResult<std::string> read_file(const std::filesystem::path& path) {
  auto fd = open(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  // Here an error discards the partial text, so a returned string was read through to the end.
  if (auto read = append_until_end(fd->get(), out); !read) return std::unexpected(read.error());
  return out;
}

}  // namespace bm::system::posix
