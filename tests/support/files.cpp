/*
 * Reads, writes and snapshots files for tests. Writing an executable goes through the plain write
 * and then sets the mode, and the snapshot takes file contents through the lenient reader, which
 * gives an empty string for an unreadable file instead of throwing.
 */
#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bm::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_existing(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return seen;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Looks at the entry itself without following links, so a link to a file is noted by its
    // target, not by the bytes behind it.
    auto status = it->symlink_status(ec);
    std::string rel = fs::relative(it->path(), root, ec).string();
    if (fs::is_symlink(status)) seen[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
    else if (fs::is_regular_file(status)) seen[rel] = read_text(it->path());
    else seen[rel] = "<dir>";
  }
  return seen;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare name such as "a.txt" has no parent, so there is no folder to make.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << bytes;
}

void write_executable(const std::filesystem::path& path, std::string_view bytes) {
  write_file(path, bytes);
  // Replaces the whole mode, so the umask has no say in the result; the file must exist by now.
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::filesystem::path source_path(std::string_view relative) {
  const char* source = std::getenv("BM_SOURCE_DIR");
  if (!source || !*source) throw std::runtime_error("BM_SOURCE_DIR is not set");
  // An absolute argument would replace the source folder instead of being joined to it.
  return std::filesystem::path(source) / relative;
}

}  // namespace bm::testing
