/*
 * Lets one process at a time hold a folder through flock on its `instance.lock`; the process id
 * inside merely tells others who that is. acquire_instance_lock tries once and writes the id after
 * the lock is granted, and wait_instance_lock repeats that try. instance_lock_held probes by
 * taking the lock and giving it back at once.
 */
#include "system/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace {

// Gives 0 for an empty file, text over 4096 bytes, or a number past 32 bits. A holder that has
// emptied the file but not yet written its id also reads as 0.
std::uint32_t read_holder(int fd) {
  std::string text;
  char buffer[256];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
    if (text.size() > 4096) return 0;
  }
  std::string_view number = trim_ascii_space(text);
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
  // The whole text must be the number: "123x" stops from_chars early and gives 0.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return 0;
  return pid;
}

}  // namespace

[[nodiscard]] IoResult<InstanceLockOutcome> acquire_instance_lock(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  // Opened without O_TRUNC, since the lock may be another's and its process id must stay readable.
  auto file = posix::open(folder / "instance.lock", O_RDWR | O_CREAT, 0666);
  if (!file) return std::unexpected(file.error());
  int locked;
  do {
    locked = ::flock(file->get(), LOCK_EX | LOCK_NB);
  } while (locked < 0 && errno == EINTR);
  if (locked < 0) {
    if (errno == EWOULDBLOCK) return InstanceLockHeldBy{read_holder(file->get())};
    return std::unexpected(IoError::from_errno(errno));
  }
  // Without this a shorter id would leave old digits behind: "123" over "98765" would read 12365.
  int truncated;
  do {
    truncated = ::ftruncate(file->get(), 0);
  } while (truncated < 0 && errno == EINTR);
  if (truncated < 0) return std::unexpected(IoError::from_errno(errno));
  if (::lseek(file->get(), 0, SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
  if (auto written = posix::write_all(file->get(), std::to_string(::getpid())); !written)
    return std::unexpected(written.error());
  return InstanceLockAcquired{std::move(*file)};
}

[[nodiscard]] IoResult<InstanceLockOutcome> wait_instance_lock(const std::filesystem::path& folder, std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto outcome = acquire_instance_lock(folder);
    if (!outcome || std::holds_alternative<InstanceLockAcquired>(*outcome)) return outcome;
    // Checked after the try, so a limit of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool instance_lock_held(const std::filesystem::path& folder) {
  // flock needs no write access, and without O_CREAT a probe leaves no file behind.
  auto file = posix::open(folder / "instance.lock", O_RDONLY | O_CLOEXEC, 0);
  if (!file) return false;
  int locked;
  do {
    locked = ::flock(file->get(), LOCK_EX | LOCK_NB);
  } while (locked < 0 && errno == EINTR);
  // Any refusal but "granted" counts as held: a probe must not start a second runner.
  if (locked < 0) return true;
  ::flock(file->get(), LOCK_UN);
  return false;
}

// Arguments are compared whole, so "--mcp=1" still needs the lock.
bool needs_instance_lock(std::span<const std::string> args) {
  for (const auto& arg : args)
    if (arg == "--mcp" || arg == "--smoke" || arg == "--bench" || arg == "--measure" || arg == "--smoke-lang" ||
        arg == "--self-check" || arg == "--smoke-restore" || arg == "--browser-serve")
      return false;
  return true;
}

}  // namespace bm::system
