/*
 * Keeps one process-wide set of functions that merging calls for publishing, pushing, retiring
 * worktrees and trusting folders. A caller may install its own set; otherwise the first request
 * fills in the defaults. Both go through one mutex, and readers get a copy.
 */
#include "mission/merging/merge_services.h"

#include <mutex>
#include <optional>

#include "agent/trust_stores.h"
#include "hub/mission_save.h"
#include "mission/publish/publish_branch.h"
#include "mission/publish/publish_flow.h"
#include "mission/worktrees/retire_worktree.h"

namespace bm::mission {
namespace {

// A local static is built on first use, so the mutex is ready even for calls made while other
// globals are being set up.
std::mutex& services_lock() {
  static std::mutex lock;
  return lock;
}

// Guarded by services_lock(); empty until someone sets them.
std::optional<MergeServices>& services() {
  static std::optional<MergeServices> held;
  return held;
}

MergeOutcome publish_for_merge(const Hub& hub, const hub::Mission& mission, const std::string& mode,
                               const std::string& branch, const std::filesystem::path& worktree,
                               const std::string& base_branch) {
  // The mission arrives const, so publishing works on its own clone instead of the caller's
  // record.
  hub::Mission held = hub::clone_mission(mission);
  FinishMode how = mode == "pr" ? FinishMode::pull_request : FinishMode::push;
  auto published = publish_mission(hub, held, how, branch, base_branch, worktree);
  if (!published) return NotMerged{published.error()};
  return Merged{*published};
}

}  // namespace

MergeServices default_merge_services() {
  MergeServices services;
  services.finish_by_publishing = publish_for_merge;
  services.publish_in_background = [](const std::string& branch, const std::filesystem::path& checkout) {
    push_in_background(branch, checkout);
  };
  services.push_work_branch = [](const std::string& branch, const std::filesystem::path& checkout) {
    push_work_branch(branch, checkout);
  };
  services.retire_mission_worktree = [](const Hub& hub, std::int64_t id, const std::filesystem::path& worktree,
                                        const std::optional<std::string>& branch, const std::filesystem::path& base) {
    retire_mission_worktree(hub, id, worktree, branch.value_or(""), base);
  };
  services.trust_project_folders = [](const std::filesystem::path& data, const std::filesystem::path& folder) {
    agent::trust_project_folders(data, "", std::nullopt, folder);
  };
  return services;
}

void set_merge_services(MergeServices given) {
  // The whole set is replaced, including members left empty; merge_one_mission tests
  // finish_by_publishing before calling it for that reason.
  std::lock_guard guard(services_lock());
  services() = std::move(given);
}

MergeServices merge_services() {
  std::lock_guard guard(services_lock());
  if (!services()) services() = default_merge_services();
  // The copy lets callers run a service after the mutex is released. Running one under it would
  // hang if that service asked for the services again.
  return *services();
}

}  // namespace bm::mission
