/*
 * Turns a requested branch name into the stored target setting and, when the branch it resolves to
 * changes, moves the open missions along. The old setting is read before the new one is written,
 * because the two are compared afterwards. A failure to store ends the call before a mission is
 * touched.
 */
#include "merge/project_target.h"

#include <fmt/format.h>
#include <optional>

#include "git/protected.h"
#include "hub/hub_folders.h"
#include "mission/worktrees/work_branch_make.h"
#include "project/project_tuning.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::merge {
namespace fs = std::filesystem;

std::expected<std::optional<std::string>, std::string> write_target_branch(const fs::path& hub_folder,
                                                                           const std::optional<std::string_view>& branch) {
  const std::optional<std::string> old = project::read_target_branch(hub_folder);
  const std::string work = project::hub_work_branch(hub_folder);
  std::string name(system::trim(branch.value_or("")));
  std::optional<std::string> target;
  if (!name.empty()) target = git::is_main_branch(name) ? work : name;

  auto saved = target ? project::store_hub_setting(hub_folder, "target", *target, *target == work)
                      : project::store_hub_setting(hub_folder, "target", "-", false);
  if (!saved) return std::unexpected(saved.error());

  auto folder = hub::read_folder_json(hub_folder);
  std::error_code ec;
  // Without a project folder the setting stays stored but no mission is moved, as the checked-out
  // branch cannot be read.
  if (folder && !folder->path.empty() && fs::is_directory(folder->path, ec)) {
    fs::path project = folder->path;
    // Settings are compared by the branch they resolve to, not by their text: going from none to
    // "dev" while "dev" is checked out moves nothing.
    auto effective = [&](const std::optional<std::string>& stored) {
      if (stored) return *stored;
      std::string current = project::checked_out_branch(project);
      return current.empty() || git::is_main_branch(current) ? work : current;
    };
    std::string before = effective(old);
    std::string after = effective(target);
    if (before != after) mission::retarget_open_missions(hub_folder, before, after, project);
  }
  system::log_line("hub", fmt::format("target branch of {} is now {}", hub_folder.filename().string(),
                                      target ? *target : std::string("the checked-out branch")));
  return target;
}

}  // namespace bm::merge
