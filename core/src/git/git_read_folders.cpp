/*
 * Judges git folders and working trees from stat calls and folder listings, without running git.
 * no_repository_above climbs from the resolved folder and says true only at the root. no_env_files
 * goes the other way, down through a stack of folders, and stops at the first matching name.
 */
#include "git/git_read_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "git/git_read_files.h"
#include "git/repo_discovery.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

constexpr size_t kEnvWalkLimit = 20'000;

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// Case is ignored: ".ENV.local" becomes ".env.local" and matches, while ".envrc" does not, as the
// prefix needs the second dot.
bool is_env_name(std::string_view raw) {
  std::string name = system::to_lower_ascii(system::utf8_lossy(raw));
  return name == ".env" || name.starts_with(".env.");
}

}  // namespace

bool is_git_dir(const std::string& folder) { return is_git_folder(folder); }

bool is_main_git_dir(const std::string& folder) {
  auto head = system::posix::lstat(read::join(folder, "HEAD"));
  auto objects = system::posix::lstat(read::join(folder, "objects"));
  auto refs = system::posix::lstat(read::join(folder, "refs"));
  if (!head || !S_ISREG(head->st_mode)) return false;
  if (!objects || !S_ISDIR(objects->st_mode) || !refs || !S_ISDIR(refs->st_mode)) return false;
  return !read::exists_here(read::join(folder, "commondir"));
}

bool is_absolute_any_platform(std::string_view path) { return is_absolute_path_text(path); }

bool no_repository_above(std::string_view folder) {
  if (git_location_variable_set()) return false;
  if (folder.empty() || !folder.starts_with('/')) return false;
  auto start = canonical_path(folder);
  if (!start) return false;
  auto start_info = system::posix::stat(*start);
  if (!start_info) return false;
  const dev_t device = start_info->st_dev;
  std::string current = *start;
  for (;;) {
    auto own = system::posix::lstat(current);
    auto followed = system::posix::stat(current);
    // A file-system boundary stops git's own search, so nothing can be told past it.
    if (!own || !followed || followed->st_dev != device) return false;
    // Only a clear "not found" lets the climb go on; an entry of any kind, or another error, ends
    // it with false.
    auto dot_git = system::posix::lstat(read::join(current, ".git"));
    if (dot_git || !is_not_found(dot_git.error())) return false;
    if (is_git_dir(current)) return false;
    // A HEAD entry alone is enough to give up, even where is_git_dir did not accept the folder.
    if (read::exists_here(read::join(current, "HEAD"))) return false;
    // The parent of "/" is "/" again, so without this test the loop would not end.
    if (current == "/") return true;
    current = parent_of(current);
  }
}

GitOutput not_a_repository_answer() {
  return GitOutput{"", "fatal: not a git repository (or any of the parent directories): .git", false};
}

bool no_env_files(const std::string& root) {
  std::vector<std::string> stack{root};
  size_t seen = 0;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool readable = true;
    for (dirent* entry; readable && (entry = ::readdir(dir));) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The count runs across all folders together and includes skipped .git entries; entry 20,001
      // ends the walk.
      if (++seen > kEnvWalkLimit) {
        ::closedir(dir);
        refuse_read("a working tree too big to look for .env files in");
        return false;
      }
      // git answers this one itself: a file matches.
      if (is_env_name(name)) {
        // Sharing this flag with failed lookups lets both leave the loop through the closedir
        // below.
        readable = false;
        break;
      }
      // Tested after the name match and before descending, so a repository's own files use up none
      // of the limit.
      if (system::to_lower_ascii(name) == ".git") continue;
      std::string child = read::join(folder, name);
      // Links have a type of their own and are not descended into, so a link to a parent folder
      // cannot make the walk circle. Some file systems report no type, and lstat then decides.
      if (entry->d_type == DT_DIR) {
        stack.push_back(std::move(child));
      } else if (entry->d_type == DT_UNKNOWN) {
        auto info = system::posix::lstat(child);
        if (!info)
          readable = false;
        else if (S_ISDIR(info->st_mode))
          stack.push_back(std::move(child));
      }
    }
    ::closedir(dir);
    if (!readable) return false;
  }
  return true;
}

}  // namespace bm::git
