/*
 * Links a folder on disk to the missions working in it and to a ticket key, asking git for the
 * branch first and the hub's mission records second.
 */
#include "mission/worktrees/folder_missions.h"

#include <algorithm>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_summary.h"

namespace bm::mission {

std::vector<std::int64_t> open_missions_in_folder(const std::filesystem::path& hub, const std::filesystem::path& folder) {
  std::vector<std::int64_t> ids;
  for (const auto& mission : hub::read_missions(hub)) {
    if (!mission || mission->status() == "merged") continue;
    auto directory = mission->directory();
    if (directory && git::paths_match(std::filesystem::path(std::string(*directory)), folder)) ids.push_back(mission->id);
  }
  return ids;
}

std::optional<std::string> ticket_key_for_folder(const std::filesystem::path& hub, const std::filesystem::path& folder) {
  const std::string prefix = hub::ticket_prefix(hub);
  // Fails on a detached HEAD, which leaves the answer to the missions below.
  git::GitOutput head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, folder);
  if (head.ok && !prefix.empty()) {
    std::string branch = git::first_line(head);
    // With prefix `AB`, `AB-12` is returned as the key. `AB-` is too short and `AB-12-2` fails the
    // digit test, so both go on to the missions.
    if (branch.size() > prefix.size() + 1 && branch.starts_with(prefix + "-")) {
      std::string_view number = std::string_view(branch).substr(prefix.size() + 1);
      if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return branch;
    }
  }
  for (std::int64_t id : open_missions_in_folder(hub, folder))
    if (auto key = hub::issue_ticket_key(hub, id)) return key;
  return std::nullopt;
}

}  // namespace bm::mission
