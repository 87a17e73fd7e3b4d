/*
 * Reads directories with opendir and readdir for callers that want sorted paths or just the
 * folders. The sorted listings open and close their own handle; worktree_folder_entries reads on
 * from the current position of a handle the caller opened, and leaves it open.
 */
#include "system/folder_listings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace bm::system {
namespace fs = std::filesystem;

namespace {

bool dot_or_dotdot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

std::vector<fs::path> list_dir_sorted(const fs::path& folder) {
  std::vector<fs::path> paths;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return paths;
  while (const dirent* entry = ::readdir(listing))
    if (!dot_or_dotdot(entry->d_name)) paths.push_back(folder / entry->d_name);
  ::closedir(listing);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<fs::path> list_subdirs_sorted(const fs::path& folder) {
  std::vector<fs::path> folders;
  for (auto& path : list_dir_sorted(folder)) {
    struct stat st {};
    // An entry removed since it was listed fails lstat and is left out.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(std::move(path));
  }
  return folders;
}

void worktree_folder_entries(DIR* listing, const fs::path& folder, const std::function<void(const fs::path&)>& yield) {
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (dot_or_dotdot(name)) continue;
    if (name[0] == '.' && std::strcmp(name, ".pool") != 0) continue;
    fs::path path = folder / name;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems do not give the type with the entry. lstat then decides, and like d_type
    // it reports a link as a link, not as its target.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_folder) yield(path);
  }
}

}  // namespace bm::system
