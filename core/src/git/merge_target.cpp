#include "git/merge_target.h"

#include <fstream>
#include <sstream>

#include "git/output.h"
#include "git/protected.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"

namespace bm::git {

std::optional<std::string> merge_target(const std::filesystem::path& hub) {
  auto work_branch = [&] {
    auto folder = hub::read_folder_json(hub);
    std::error_code ec;
    if (folder && !folder->path.empty() && std::filesystem::is_directory(folder->path, ec))
      return project_work_branch(folder->path);
    return default_work_branch();
  };
  std::string text;
  if (std::ifstream in(hub / hub::kTargetFile, std::ios::binary); in) {
    std::ostringstream read;
    read << in.rdbuf();
    text = trim_text(read.str());
  }
  if (text.empty()) return work_branch();
  if (text == "-") return std::nullopt;
  if (is_main_branch(text)) return work_branch();
  return text;
}

}  // namespace bm::git
