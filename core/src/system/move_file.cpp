/*
 * Moves a file by renaming it and, when that fails, by copying it and removing the source. Missing
 * parent folders of the target are created first, and failures come back as error codes.
 */
#include "system/move_file.h"

namespace bm::system {

namespace fs = std::filesystem;

std::expected<void, std::error_code> move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  fs::rename(from, to, ec);
  if (!ec) return {};
  // Kept because the status call below overwrites `ec`.
  std::error_code renamed = ec;
  fs::file_status status = fs::symlink_status(from, ec);
  if (ec) return std::unexpected(ec);
  // Directories are not copied, so the caller gets the rename's own error.
  if (fs::is_directory(status)) return std::unexpected(renamed);
  if (fs::is_symlink(status)) {
    // copy_symlink does not replace an existing target, so that has to go first.
    fs::remove(to, ec);
    ec.clear();
    fs::copy_symlink(from, to, ec);
  } else {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  }
  // The source goes only after a complete copy.
  if (!ec) fs::remove(from, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(to, ignored);
    return std::unexpected(ec);
  }
  return {};
}

}  // namespace bm::system
