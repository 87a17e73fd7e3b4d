/*
 * Wraps stat, lstat and folder listing into small answers, and adds the path and text tests that
 * go with them. The yes-or-no file tests turn a failed call into false, so a caller cannot tell
 * "absent" from "could not look". list_folder does report that difference, through its optional
 * flag.
 */
#include "git/git_read_files.h"

#include <dirent.h>
#include <optional>
#include <sys/stat.h>

#include <cerrno>

#include "system/posix.h"

namespace bm::git::read {

bool exists_followed(const std::string& path) { return system::posix::stat(path).has_value(); }
bool exists_here(const std::string& path) { return system::posix::lstat(path).has_value(); }

bool is_regular_followed(const std::string& path) {
  auto info = system::posix::stat(path);
  return info && S_ISREG(info->st_mode);
}

bool is_folder_followed(const std::string& path) {
  auto info = system::posix::stat(path);
  return info && S_ISDIR(info->st_mode);
}

bool is_folder_here(const std::string& path) {
  auto info = system::posix::lstat(path);
  return info && S_ISDIR(info->st_mode);
}

// An empty base gives a path at the root: join("", "HEAD") is "/HEAD", the same as join("/",
// "HEAD").
std::string join(std::string_view base, std::string_view rest) {
  std::string text(base);
  if (!text.ends_with('/')) text += '/';
  text += rest;
  return text;
}

bool is_object_id(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_pseudo_ref(std::string_view name) {
  if (name.size() < 4 || !name.ends_with("HEAD")) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

std::optional<FolderListing> list_folder(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    if (missing) *missing = errno == ENOENT;
    return std::nullopt;
  }
  FolderListing listing;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it must be cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) listing.unreadable_entry = true;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  ::closedir(dir);
  return listing;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\f\r";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  // Both ends are inclusive: " a b" and a line feed give start 1, end 3 and length 3, "a b".
  return text.substr(start, end - start + 1);
}

}  // namespace bm::git::read

namespace bm::git {

std::string file_stamp(const std::string& path) {
  auto info = system::posix::stat(path);
  if (!info) return "-";
  long long seconds = info->st_mtim.tv_sec;
  long long nanos = info->st_mtim.tv_nsec;
  // Times before 1970 all become 0.0, so among those only size and inode tell files apart.
  if (seconds < 0) seconds = nanos = 0;
  return std::to_string(info->st_size) + ":" + std::to_string(seconds) + "." + std::to_string(nanos) + ":" +
         std::to_string(info->st_ino);
}

}  // namespace bm::git
