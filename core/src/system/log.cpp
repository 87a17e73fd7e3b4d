#include "system/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>

#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kSizeLimit = 5'000'000;
constexpr std::uint64_t kLockFreeBelow = kSizeLimit - 65'536;
constexpr size_t kMaxLine = 600;
constexpr size_t kCutAt = 597;
constexpr size_t kMaxOnceKeys = 1000;
constexpr int kAttempts = 3;

bool is_hex16_suffix(std::string_view stem) {
  if (stem.size() < 17 || stem[stem.size() - 17] != '-') return false;
  for (char c : stem.substr(stem.size() - 16))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Test executables of a build tree log beside the build instead of the user's folder.
std::optional<fs::path> build_tree_log_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !is_hex16_suffix(exe.stem().native())) return std::nullopt;
  fs::path folder = exe.parent_path();
  if (folder.filename() == "deps") return folder.parent_path() / "test-logs";
  fs::path above_third = folder.parent_path().parent_path().parent_path();
  if (folder.filename() == "out" && above_third.filename() == "build") return above_third.parent_path() / "test-logs";
  return std::nullopt;
}

bool data_dir_is_default() {
  const char* custom = std::getenv("BRINDLEMOR_HOME");
  if (!custom || !*custom) return true;
  fs::path a = custom;
  fs::path b = default_data_dir();
  if (a == b) return true;
  auto ra = canonicalize_path(a);
  auto rb = canonicalize_path(b);
  return ra && rb && *ra == *rb;
}

fs::path current_log_path() { return log_dir() / "brindlemor.log"; }

[[nodiscard]] IoResult<UniqueFd> open_for_append(const fs::path& path) {
  return posix::open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

std::optional<std::uint64_t> file_size(int fd) {
  auto st = posix::fstat(fd);
  if (!st) return std::nullopt;
  return static_cast<std::uint64_t>(st->st_size);
}

// A line break becomes a blank; every other control byte (NUL, escape, DEL, ...) is
// written as "\xNN", so text from outside cannot drive a terminal that shows the log.
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n')
      out += ' ';
    else if (byte < 0x20 || byte == 0x7f)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out;
}

}  // namespace

fs::path log_dir() {
  // Never destroyed: threads still running while the program ends log through it.
  static const auto& build_tree = *new std::optional<fs::path>(build_tree_log_dir());
  if (build_tree && data_dir_is_default()) return *build_tree;
  return data_dir() / "logs";
}

std::string format_log_line(std::string_view tag, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  std::string line = fmt::format("{} {} {}: {}", format_local_time(seconds, local_utc_offset(seconds)), ::getpid(),
                                 escape_controls(tag), escape_controls(message));
  if (line.size() > kMaxLine) {
    line.resize(utf8_prefix(line, kCutAt).size());
    line += "...";
  }
  line += '\n';
  return line;
}

// The log file this thread last appended to, kept open: a burst of lines costs a stat and
// a write each, not an open and a close. The stat tells when the file was rotated or removed.
// Plain values only, so a line logged while the thread's objects are being destroyed
// finds nothing held and takes the slow path.
struct HeldLog {
  std::string* path = nullptr;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};
thread_local HeldLog held_log;

void drop_held() {
  if (held_log.fd >= 0) ::close(held_log.fd);
  held_log.fd = -1;
  delete held_log.path;
  held_log.path = nullptr;
}

struct HeldLogCloser {
  ~HeldLogCloser() { drop_held(); }
};
thread_local HeldLogCloser held_log_closer;

bool append_to_held(const fs::path& path, std::string_view bytes) {
  if (held_log.fd < 0 || !held_log.path || *held_log.path != path.native()) return false;
  auto at_path = posix::stat(path);
  if (!at_path || at_path->st_dev != held_log.dev || at_path->st_ino != held_log.ino ||
      static_cast<std::uint64_t>(at_path->st_size) + bytes.size() > kLockFreeBelow) {
    drop_held();
    return false;
  }
  return static_cast<bool>(posix::write_all(held_log.fd, bytes));
}

void hold(const fs::path& path, UniqueFd fd) {
  auto st = posix::fstat(fd.get());
  if (!st) return;
  (void)&held_log_closer;  // the closer exists for every thread that holds a file
  drop_held();
  held_log.path = new std::string(path.native());
  held_log.fd = fd.release();
  held_log.dev = st->st_dev;
  held_log.ino = st->st_ino;
}

void append_log_file(std::string_view bytes) {
  fs::path path = current_log_path();
  if (append_to_held(path, bytes)) return;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto file = open_for_append(path);
    if (!file) {
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec) return;
      file = open_for_append(path);
      if (!file) return;
    }
    int fd = file->get();

    auto size = file_size(fd);
    if (!size || *size + bytes.size() <= kLockFreeBelow) {
      if (posix::write_all(fd, bytes)) {
        hold(path, std::move(*file));
        return;
      }
    }

    // Near the limit: rotation is serialized by an exclusive lock on the open file.
    if (!posix::lock_exclusive(fd)) {
      (void)posix::write_all(fd, bytes);
      return;
    }
    if (auto held = posix::fstat(fd)) {
      auto at_path = posix::stat(path);
      if (!at_path || at_path->st_dev != held->st_dev || at_path->st_ino != held->st_ino) {
        continue;  // another writer rotated it meanwhile: reopen the new file
      }
    }
    size = file_size(fd);
    if (size && *size + bytes.size() > kSizeLimit) {
      if (posix::rename(path, path.parent_path() / "brindlemor.1.log")) continue;
    }
    (void)posix::write_all(fd, bytes);
    return;
  }
}

void log_line(std::string_view tag, std::string_view message) { append_log_file(format_log_line(tag, message)); }

void log_lines(std::string_view tag, std::span<const std::string> messages) {
  if (messages.empty()) return;
  std::string buffer;
  for (const auto& message : messages) buffer += format_log_line(tag, message);
  append_log_file(buffer);
}

bool log_once(std::string_view tag, std::string_view key, std::string_view message) {
  // Never destroyed, for the same reason.
  static std::mutex& mutex = *new std::mutex;
  static auto& seen = *new std::set<std::string, std::less<>>;  // guarded by mutex
  {
    std::lock_guard lock(mutex);
    std::string once_key = fmt::format("{}|{}", tag, key);
    if (seen.contains(once_key)) return false;
    if (seen.size() >= kMaxOnceKeys) seen.clear();
    seen.insert(std::move(once_key));
  }
  log_line(tag, message);
  return true;
}

}  // namespace bm::system
