/*
 * Works out a project's merge target from the hub folder's target file. The work branch is looked
 * up only when that file cannot be opened or names a main branch.
 */
#include "git/merge_target.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "git/output.h"
#include "git/protected.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"

namespace bm::git {

std::optional<std::string> merge_target(const std::filesystem::path& hub) {
  // Asks the project itself only if its recorded folder still exists; otherwise the default work
  // branch is used.
  auto work_branch = [&] {
    auto folder = hub::read_folder_json(hub);
    std::error_code ec;
    if (folder && !folder->path.empty() && std::filesystem::is_directory(folder->path, ec))
      return project_work_branch(folder->path);
    return default_work_branch();
  };
  std::ifstream in(hub / hub::kTargetFile, std::ios::binary);
  if (!in) return work_branch();
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = trim_text(read.str());
  // A stored blank, like "-", follows the checked-out branch.
  if (text.empty() || text == "-") return std::nullopt;
  if (is_main_branch(text)) return work_branch();
  return text;
}

}  // namespace bm::git
