/*
 * Goes through the hub's missions and retires the worktrees that merged ones left behind.
 * leftover_of picks the candidates from the mission's record and the branch checked out in its
 * folder; the sweep then asks git whether anything there would be lost. Each doubt ends in leaving
 * the folder alone, and only a folder that passes all the tests reaches the clean-up.
 */
#include "merge/leftover_sweep.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "git/output.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "hub/mission_files.h"
#include "mission/after_merge/after_merge_claim.h"
#include "mission/merging/merge_services.h"
#include "system/log.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;

struct Leftover {
  std::int64_t id = 0;
  fs::path folder;
  std::string branch;
  std::string base_branch;
  fs::path base;
  std::optional<std::string> agent;
};

// A merged mission's folder that still holds its branch; a folder that went back to the
// pool or to another mission holds another branch (or none) and is not its any more.
std::optional<Leftover> leftover_of(const mission::Hub& hub, const hub::MissionSummary& summary) {
  if (summary.status() != "merged") return std::nullopt;
  auto directory = summary.directory();
  auto branch = summary.branch();
  auto base_branch = summary.base_branch();
  // All three are needed: the folder to look in, the branch to compare with HEAD, and the base
  // branch to test the merge against.
  if (!directory || directory->empty() || !branch || branch->empty() || !base_branch || base_branch->empty())
    return std::nullopt;
  Leftover left{summary.id, fs::path(*directory), *branch, std::string(*base_branch), hub.project_folder, {}};
  if (auto base = summary.base_directory(); base && !base->empty()) left.base = fs::path(*base);
  std::error_code error;
  // The project folder and the base folder are not disposable worktrees, so a mission that
  // recorded one of them is passed over.
  if (!fs::is_directory(left.folder, error) || git::paths_match(left.folder, hub.project_folder) ||
      git::paths_match(left.folder, left.base))
    return std::nullopt;
  // With a detached HEAD this command fails, so such a folder is not taken for the mission's own.
  auto head = git::run_git({"symbolic-ref", "-q", "--short", "HEAD"}, left.folder);
  if (!head.ok || git::first_line(head) != left.branch) return std::nullopt;
  if (auto agent = summary.agent()) left.agent = std::string(*agent);
  return left;
}

}  // namespace

LeftoverSweep sweep_mission_leftovers(const mission::Hub& hub) {
  LeftoverSweep sweep;
  const auto services = mission::merge_services();
  const fs::path data = mission::hub_data_folder(hub.hub_folder);
  for (const auto& summary : hub::read_missions(hub.hub_folder)) {
    auto left = leftover_of(hub, *summary);
    if (!left) continue;
    // Comes before the git tests, because a running session may still change the folder. With no
    // recorded agent or no such service set, the test is skipped.
    if (left->agent && services.folder_sessions && services.folder_sessions(data, *left->agent, hub.hub_folder))
      continue;
    const std::string folder = git::plain_path_string(left->folder);
    auto status = git::run_git({"status", "--porcelain"}, left->folder);
    // When the status cannot be read, the mission lands in neither list.
    if (!status.ok) continue;
    // Porcelain output also lists untracked files, so a single new file is enough to keep the
    // folder.
    if (!git::trim_text(status.stdout_text).empty()) {
      system::log_line("worktree",
                       fmt::format("leftover of mission {} kept: {} has uncommitted changes", left->id, folder));
      sweep.kept.push_back(left->id);
      continue;
    }
    // Not an ancestor, or a base that cannot be read: the work is not known to be merged.
    if (!git::run_git({"merge-base", "--is-ancestor", "HEAD", "refs/heads/" + left->base_branch}, left->folder).ok) {
      system::log_line("worktree", fmt::format("leftover of mission {} kept: {} has commits that '{}' lacks", left->id,
                                               folder, left->base_branch));
      sweep.kept.push_back(left->id);
      continue;
    }
    mission::clean_up_merged_worktree(mission::CleanupJob{hub, left->folder, left->branch, left->base, left->id});
    sweep.retired.push_back(left->id);
  }
  return sweep;
}

}  // namespace bm::merge
