#include "project/work_folder.h"

#include "git/worktree_list.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

bool same_worktree_path(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::string a_text = a.string(), b_text = b.string();
  if (without_trailing_slashes(a_text) == without_trailing_slashes(b_text)) return true;
  std::error_code a_error, b_error;
  fs::path a_canonical = fs::canonical(a, a_error);
  fs::path b_canonical = fs::canonical(b, b_error);
  return !a_error && !b_error && a_canonical == b_canonical;
}

fs::path work_folder_among_worktrees(const fs::path& project_folder, std::string_view worktree) {
  if (worktree.empty() || same_worktree_path(project_folder, fs::path(std::string(worktree)))) return project_folder;
  for (const auto& entry : git::list_worktrees(project_folder))
    if (same_worktree_path(fs::path(entry.path), fs::path(std::string(worktree)))) return fs::path(entry.path);
  return project_folder;
}

}  // namespace bm::project
