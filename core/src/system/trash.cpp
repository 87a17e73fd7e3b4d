#include "system/trash.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::system {

namespace fs = std::filesystem;

namespace {

std::string percent_encoded(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '/' || c == '_' || c == '~';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::expected<void, std::string> move_entry(const fs::path& entry) {
  fs::path absolute = fs::absolute(entry);
  std::string name = absolute.filename().string();
  if (name.empty()) return std::unexpected(std::string("no file name"));
  fs::path trash = trash_folder();
  std::error_code ec;
  fs::create_directories(trash / "files", ec);
  if (ec) return std::unexpected(ec.message());
  fs::create_directories(trash / "info", ec);
  if (ec) return std::unexpected(ec.message());
  for (int n = 1; n <= 999; ++n) {
    std::string stored = n == 1 ? name : fmt::format("{}.{}", name, n);
    fs::path info_file = trash / "info" / (stored + ".trashinfo");
    auto fd = posix::open(info_file, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) {
      if (fd.error().kind == IoError::Kind::os && fd.error().os_error == EEXIST) continue;
      return std::unexpected(fd.error().text());
    }
    std::string body = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encoded(absolute.string()),
                                   local_time_now());
    if (auto written = posix::write_all(fd->get(), body); !written) {
      fd->reset();
      fs::remove(info_file, ec);
      return std::unexpected(written.error().text());
    }
    fd->reset();
    fs::path target = trash / "files" / stored;
    fs::rename(absolute, target, ec);
    if (ec) {
      // Another file system: copy, then remove the original.
      std::error_code copy_error;
      fs::copy(absolute, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copy_error);
      if (!copy_error) fs::remove_all(absolute, copy_error);
      if (copy_error) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::remove(info_file, ignored);
        return std::unexpected(copy_error.message());
      }
    }
    return {};
  }
  return std::unexpected(std::string("the trash has too many files of this name"));
}

}  // namespace

fs::path trash_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home) return fs::path(data_home) / "Trash";
  return home_dir() / ".local" / "share" / "Trash";
}

std::expected<void, std::string> move_to_trash(const fs::path& entry) {
  auto moved = move_entry(entry);
  if (moved) log_line("changes", fmt::format("moved {} to the trash", entry.string()));
  else log_line("changes", fmt::format("the trash refused {}: {}", entry.string(), moved.error()));
  return moved;
}

}  // namespace bm::system
