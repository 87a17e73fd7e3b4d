/*
 * Puts files and private folders in place so that a reader never meets half-written content under
 * the final name. Bytes go first to a temporary sibling, which is written, optionally flushed, and
 * closed; then a rename replaces the target, or a hard link claims a name that must still be free.
 * Folder preparation comes before the temporary is made, and a failed step removes the temporary
 * and returns the error. The token source for temporary names is the one piece of shared state,
 * guarded by a mutex.
 */
#include "system/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

constexpr int kNameTries = 16;

std::mutex g_token_mutex;
std::function<std::string()> g_token_for_testing;  // guarded by g_token_mutex

std::string random_token() {
  unsigned char bytes[8];
  ssize_t got;
  // A signal can interrupt the call before it delivers anything; that is no failure, so it is
  // repeated.
  do {
    got = ::getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t nanos =
        since.count() < 0
            ? 0
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    // The process id fills the upper half, so two processes that fall back at the same nanosecond
    // still get different tokens. Uniqueness also rests on the exclusive creation in the callers.
    std::uint64_t mixed = nanos ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  std::string token;
  // Two digits per byte keep the length fixed: 0x0a becomes "0a", and eight bytes give 16
  // characters.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

// The log gets the precise reason, while the caller gets a shorter text with the permission_denied
// kind, so a refusal can be told from a system error.
IoError refused(std::string log_text, std::string error_text) {
  log_line("files", log_text);
  return IoError::of(IoError::Kind::permission_denied, std::move(error_text));
}

// The system's shared temporary folder (sticky and writable by all) is used as it
// is: private folders are made inside it, but it is never made private itself.
bool is_shared_sticky_folder(const fs::path& folder) {
  // lstat does not follow links, so a link to such a folder does not qualify. Mode 1777 passes;
  // 0777 lacks the sticky bit and 1755 is not writable by all.
  auto st = posix::lstat(folder);
  return st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX) && (st->st_mode & S_IWOTH);
}

}  // namespace

void set_temp_name_token_for_testing(std::function<std::string()> source) {
  std::lock_guard lock(g_token_mutex);
  g_token_for_testing = std::move(source);
}

std::string temp_name_token() {
  {
    std::lock_guard lock(g_token_mutex);
    // The source runs while the mutex is held, so it must not call the setter or this function
    // itself.
    if (g_token_for_testing) return g_token_for_testing();
  }
  return random_token();
}

[[nodiscard]] IoResult<TempFile> create_temp_file(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                                    mode_t mode) {
  for (int i = 0; i < kNameTries; ++i) {
    fs::path path = folder / fmt::format("{}-{}{}", prefix, temp_name_token(), suffix);
    // O_EXCL makes the check and the creation one step: an existing name, even a dangling link,
    // gives EEXIST instead of being opened.
    auto fd = posix::open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd) return TempFile{std::move(*fd), std::move(path)};
    // Only a taken name is worth another token. Other errors, such as a missing folder or a full
    // disk, would repeat on each try and are returned at once.
    if (fd.error().kind == IoError::Kind::os && fd.error().os_error == EEXIST) continue;
    return std::unexpected(fd.error());
  }
  return std::unexpected(IoError::of(IoError::Kind::already_exists, "no free temporary name"));
}

[[nodiscard]] IoResult<fs::path> create_temp_dir(const fs::path& parent, std::string_view prefix) {
  // The system's temporary folder usually belongs to root, so the ownership check in
  // ensure_parent_dir would refuse it for an ordinary user.
  if (!is_shared_sticky_folder(parent)) {
    auto secured = ensure_parent_dir(parent);
    if (!secured) return std::unexpected(secured.error());
  }
  for (int i = 0; i < kNameTries; ++i) {
    fs::path path = parent / fmt::format("{}-{}", prefix, temp_name_token());
    auto made = posix::mkdir(path, 0700);
    if (made) return path;
    if (made.error().kind == IoError::Kind::os && made.error().os_error == EEXIST) continue;
    return std::unexpected(made.error());
  }
  return std::unexpected(IoError::of(IoError::Kind::already_exists, "no free temporary folder name"));
}

// The ownership, type and mode rules apply to the folder itself; missing ancestors are merely
// created, with the mode the umask gives.
[[nodiscard]] IoResult<fs::path> ensure_parent_dir(const fs::path& folder) {
  fs::path parent = folder.parent_path();
  if (!parent.empty()) {
    // System calls stop at a NUL byte, so a path holding one would act on a shorter, different
    // path.
    if (parent.native().find('\0') != std::string::npos) return std::unexpected(posix::nul_byte_error());
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  }
  std::string shown = display_path(folder);
  auto look = posix::lstat(folder);
  if (!look) {
    // Only ENOENT means the folder can be made. Another failure, such as no permission to search
    // the parent, says nothing about what is there.
    if (look.error().kind != IoError::Kind::os || look.error().os_error != ENOENT) return std::unexpected(look.error());
    auto made = posix::mkdir(folder, 0700);
    // EEXIST means someone else created the name since the look above. That is acceptable only if
    // the second look finds a real folder of this user.
    if (!made && !(made.error().kind == IoError::Kind::os && made.error().os_error == EEXIST))
      return std::unexpected(made.error());
    auto again = posix::lstat(folder);
    if (!again) return std::unexpected(again.error());
    if (!S_ISDIR(again->st_mode) || again->st_uid != ::geteuid())
      return std::unexpected(
          refused(fmt::format("refused {}: symlink, not a directory, or owned by another account", shown),
                  fmt::format("{} is not a folder of its own", shown)));
  } else if (!S_ISDIR(look->st_mode)) {
    return std::unexpected(refused(fmt::format("refused {}: symlink or not a directory", shown),
                                   fmt::format("{} is not a folder of its own", shown)));
  } else if (look->st_uid != ::geteuid()) {
    return std::unexpected(refused(fmt::format("refused {}: owned by another account", shown),
                                   fmt::format("{} belongs to another account", shown)));
  }
  // A shared sticky folder (the system's temporary folder, when we run as its owner)
  // is used but never closed to the other accounts that rely on it.
  if (is_shared_sticky_folder(folder)) return folder;
  // Run for new and existing folders alike, since an older folder may be open to others and a
  // strict umask may have narrowed a new one.
  auto closed = posix::chmod(folder, 0700);
  if (!closed) return std::unexpected(closed.error());
  return folder;
}

namespace {

// The bytes in the temporary sibling the options ask for, written whole (and flushed
// when durable) and closed; nothing is left behind on failure.
[[nodiscard]] IoResult<fs::path> write_temp_as(const fs::path& folder, std::string_view bytes, const AtomicWrite& how) {
  TempFile temp;
  if (how.temp.empty()) {
    auto made = create_temp_file(folder, ".tmp", ".tmp", how.mode);
    if (!made) return std::unexpected(made.error());
    temp = std::move(*made);
  } else {
    // A name fixed by the caller is reused rather than retried, so leftovers from an interrupted
    // write are truncated instead of blocking the next one.
    auto opened = posix::open(how.temp, O_WRONLY | O_CREAT | O_TRUNC, how.mode);
    if (!opened) return std::unexpected(opened.error());
    temp = TempFile{std::move(*opened), how.temp};
  }
  auto written = posix::write_all(temp.fd.get(), bytes);
  // Each step runs only if those before it succeeded, so written holds the first error.
  if (written && how.durable) written = posix::fsync(temp.fd.get());
  if (written && how.written) {
    // Taken after the last byte, so the size is final, and before the close, which ends the
    // descriptor. A failed fstat leaves the caller's struct untouched and does not fail the write.
    auto st = posix::fstat(temp.fd.get());
    if (st) *how.written = *st;
  }
  // A close that fails (a full disk seen late) fails the write.
  if (written && ::close(temp.fd.release()) != 0) written = std::unexpected(IoError::from_errno(errno));
  // The close above released the descriptor, so this closes it only when an earlier step failed
  // and the close was skipped.
  temp.fd.reset();
  if (!written) {
    (void)posix::unlink(temp.path);
    return std::unexpected(written.error());
  }
  return std::move(temp.path);
}

[[nodiscard]] IoResult<void> prepare_folder(const fs::path& parent, const AtomicWrite& how) {
  if (how.private_folder) {
    auto secured = ensure_parent_dir(parent);
    if (!secured) return std::unexpected(secured.error());
    return {};
  }
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return {};
}

}  // namespace

[[nodiscard]] IoResult<fs::path> write_temp_file(const fs::path& folder, std::string_view bytes) {
  return write_temp_as(folder, bytes, AtomicWrite{});
}

[[nodiscard]] IoResult<void> write_file_atomic(const fs::path& path, std::string_view bytes, const AtomicWrite& how) {
  fs::path parent = path.parent_path();
  if (parent.empty())
    return std::unexpected(
        IoError::of(IoError::Kind::invalid_input, fmt::format("{} has no parent folder", display_path(path))));
  if (parent.native().find('\0') != std::string::npos) return std::unexpected(posix::nul_byte_error());
  if (auto ready = prepare_folder(parent, how); !ready) return std::unexpected(ready.error());

  // A rename would replace a link itself and leave its target unchanged, so links are refused. A
  // failed look, as for a file that does not exist yet, goes on to the write.
  if (auto look = posix::lstat(path); look && (S_ISLNK(look->st_mode) || S_ISDIR(look->st_mode))) {
    std::string shown = display_path(path);
    return std::unexpected(refused(fmt::format("refused {}: existing path is a symlink or directory", shown),
                                   fmt::format("{} is not a regular file", shown)));
  }

  // The default temporary lies in the target's own folder because a rename cannot cross file
  // systems. A name given in the options must meet the same condition.
  auto temp = write_temp_as(parent, bytes, how);
  if (!temp) return std::unexpected(temp.error());
  // Only the content is made durable before the name changes; the folder is not flushed.
  if (auto moved = posix::rename(*temp, path); !moved) {
    (void)posix::unlink(*temp);
    return std::unexpected(moved.error());
  }
  return {};
}

[[nodiscard]] IoResult<void> create_file_atomic(const fs::path& path, std::string_view bytes, const AtomicWrite& how) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(posix::nul_byte_error());
  fs::path parent = path.parent_path();
  if (parent.empty())
    return std::unexpected(
        IoError::of(IoError::Kind::invalid_input, fmt::format("{} has no parent folder", display_path(path))));
  auto temp = write_temp_as(parent, bytes, how);
  if (!temp) return std::unexpected(temp.error());
  // link(2) fails on any existing name, a dangling symbolic link included.
  int linked = ::link(temp->c_str(), path.c_str());
  // Saved at once, because the unlink below may change errno. After a successful link, that unlink
  // drops the temporary name and the content lives on under the new one.
  int error = errno;
  (void)posix::unlink(*temp);
  if (linked != 0) return std::unexpected(IoError::from_errno(error));
  return {};
}

// The already_exists kind does not match: it reports that the tries for a temporary name ran out,
// not that the wanted name is taken.
bool is_already_there(const IoError& error) { return error.kind == IoError::Kind::os && error.os_error == EEXIST; }

}  // namespace bm::system
