/*
 * Deletes a tree depth first and adds up the disk space freed. One result is passed down the
 * recursion; a failure marks it partial and the work goes on with the next entry.
 */
#include "system/remove_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bm::system {
namespace fs = std::filesystem;

namespace {

void remove_below(const fs::path& folder, TreeRemoval& result) {
  // Names are gathered first, so the listing is closed before entries are removed and no
  // descriptor stays open during the recursion.
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    ::closedir(listing);
  } else {
    result.partial = true;
  }
  for (const auto& name : names) {
    fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      result.partial = true;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      remove_below(path, result);
      // Fails when anything below was left behind.
      if (::rmdir(path.c_str()) != 0) result.partial = true;
      continue;
    }
    // chmod follows links, so a link is not retried, or its target's mode would change. The retry
    // turns mode 0444 into 0666.
    bool gone = ::unlink(path.c_str()) == 0;
    if (!gone && !S_ISLNK(st.st_mode) && ::chmod(path.c_str(), (st.st_mode & 07777) | 0222) == 0)
      gone = ::unlink(path.c_str()) == 0;
    if (gone)
      result.freed += static_cast<std::uint64_t>(st.st_blocks) * 512;
    else
      result.partial = true;
  }
}

}  // namespace

TreeRemoval remove_tree(const fs::path& folder) {
  TreeRemoval result;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    result.partial = true;
    return result;
  }
  // A link given as the folder is itself unlinked, its target untouched.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(folder.c_str()) == 0)
      result.freed = static_cast<std::uint64_t>(st.st_blocks) * 512;
    else
      result.partial = true;
    return result;
  }
  remove_below(folder, result);
  if (::rmdir(folder.c_str()) != 0) result.partial = true;
  return result;
}

}  // namespace bm::system
