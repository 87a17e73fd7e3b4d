#include "system/trash.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "system/atomic_file.h"
#include "system/log.h"
#include "system/move_file.h"
#include "system/paths.h"
#include "system/percent.h"

namespace bm::system {

namespace fs = std::filesystem;

namespace {

// What the freedesktop trash records keep of a path: "/" too, so the path stays readable.
constexpr PercentKept kTrashPathBytes = PercentKept::alphanumeric_and("-./_~");

// A file goes all or nothing through move_file; a folder is renamed, and across file
// systems copied whole before the original is removed.
std::error_code move_into_trash(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::symlink_status(from, ec).type() != fs::file_type::directory) {
    auto moved = move_file(from, to);
    return moved ? std::error_code{} : moved.error();
  }
  fs::rename(from, to, ec);
  if (ec != std::errc::cross_device_link) return ec;
  std::error_code copy_error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copy_error);
  if (copy_error) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return copy_error;
  }
  // The whole copy stays in the trash even when part of the original could not go.
  fs::remove_all(from, ec);
  return ec;
}

std::expected<void, std::string> move_entry(const fs::path& entry) {
  fs::path absolute = fs::absolute(entry);
  fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("no file name"));
  fs::path trash = trash_folder();
  std::error_code ec;
  fs::create_directories(trash / "files", ec);
  if (ec) return std::unexpected(ec.message());
  fs::create_directories(trash / "info", ec);
  if (ec) return std::unexpected(ec.message());

  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={:%Y-%m-%dT%H:%M:%S}\n",
                                   percent_encode(absolute.string(), kTrashPathBytes), local);
  // Each record appears whole under a name nobody else holds; a writer killed midway
  // leaves no empty record taking up the name.
  std::string base = name.string();
  std::string chosen;
  for (int n = 1; n <= 999 && chosen.empty(); ++n) {
    std::string candidate = n == 1 ? base : fmt::format("{}.{}", base, n);
    auto made = create_file_atomic(trash / "info" / (candidate + ".trashinfo"), record);
    if (made) chosen = candidate;
    else if (!is_already_there(made.error())) return std::unexpected(made.error().text());
  }
  if (chosen.empty()) return std::unexpected(std::string("the trash has too many files of this name"));

  if (auto moved = move_into_trash(absolute, trash / "files" / chosen)) {
    std::error_code ignored;
    fs::remove(trash / "info" / (chosen + ".trashinfo"), ignored);
    return std::unexpected(moved.message());
  }
  return {};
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
