/*
 * Opens a worktree for a mission and writes the result back to the hub. Under a per-mission claim
 * it reads the record, turns away missions that can't start, settles the base and a free branch
 * name, then tries the pool before a plain `git worktree add`. The record is saved once the folder
 * exists, and the commit hooks go in last. An error before the save leaves the stored folder and
 * branch as they were.
 */
#include "mission/worktrees/mission_worktree.h"

#include "git/submodules.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "git/commit_hook.h"
#include "git/output.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/worktree_list.h"
#include "git/worktree_pool.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_issue_sync.h"
#include "hub/mission_save.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/start_claim.h"
#include "mission/merging/merge_services.h"
#include "system/app_settings.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Gives the claim back on every way out of the opener, early error returns included.
struct OpeningClaim {
  std::string key;
  ~OpeningClaim() { mission::release_worktree_claim(key); }
};

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

[[nodiscard]] std::expected<hub::Mission, std::string> open_mission_worktree(const mission::Hub& hub, std::int64_t id) {
  OpeningClaim claim{mission::start_key(hub.hub_folder, id)};
  mission::take_worktree_claim(claim.key, id);
  // Read after the claim is taken, so a second opener sees the folder the first one saved.
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return std::unexpected(fmt::format("There is no mission {}.", id));
  hub::Mission m = *stored;
  if (m.status == "merged") return std::unexpected(fmt::format("Mission {} is merged.", id));
  if (m.paused == true) return std::unexpected(std::string("This mission is paused. Resume it first."));
  // A recorded folder that no longer exists doesn't count as open; the mission goes on to get a
  // new worktree.
  if (m.directory && !m.directory->empty()) {
    std::error_code ec;
    // The project's own checkout is never a mission's worktree: one is opened instead.
    if (fs::is_directory(*m.directory, ec) && !git::paths_match(fs::path(*m.directory), hub.project_folder)) {
      system::log_line("worktree", fmt::format("mission {} already open at {}, not opened again", id, *m.directory));
      return m;
    }
  }
  // Tested after the open folder, so a waiting mission that already has its worktree still gets it
  // back.
  if (m.status == "waiting")
    return std::unexpected(std::string("This mission is waiting. Move its ticket back to todo first."));

  if (!hub::issue_ticket_key(hub.hub_folder, id)) {
    // The branch and the commit subjects carry the ticket key, so the card comes first.
    (void)hub::keep_issue_in_step(hub.hub_folder, m);
    if (auto key = hub::issue_ticket_key(hub.hub_folder, id))
      system::log_line("worktree", fmt::format("mission {} had no linked board ticket yet; synced {} before opening "
                                               "worktree",
                                               id, *key));
  }

  std::string base;
  if (m.base_branch && !m.base_branch->empty()) {
    base = *m.base_branch;
  } else {
    auto chosen = mission::mission_base_branch(hub);
    if (!chosen) return std::unexpected(chosen.error());
    base = *chosen;
  }
  // The stem stays the bare ticket key, or `mission-7` for a mission 7 without one; a number is
  // added to the branch alone.
  const std::string stem = hub::issue_ticket_key(hub.hub_folder, id).value_or(fmt::format("mission-{}", id));
  std::string branch = stem;
  // The branch also names the folder of a plain worktree, so both must be free. If `AB-12` is a
  // branch and `AB-12-2` a folder, the result is `AB-12-3`.
  for (int n = 2; git::local_branch_exists(hub.project_folder, branch) || path_exists(hub.worktree_folder / branch); ++n)
    branch = fmt::format("{}-{}", stem, n);

  // A pool size of 0 in the hub means the worktree folder is asked; if that gives 0 too, the pool
  // is skipped.
  std::size_t size = hub.pool_size != 0 ? hub.pool_size : git::pool_size(hub.worktree_folder);
  std::optional<fs::path> folder;
  if (size > 0) {
    if ((folder = git::claim_idle_slot(hub.worktree_folder, branch, base)))
      system::log_line("worktree", fmt::format("mission {} claimed pool slot {} on new branch {} from '{}'", id,
                                               folder->string(), branch, base));
    else if ((folder = git::create_pool_slot(hub.project_folder, hub.worktree_folder, branch, base, size)))
      system::log_line("worktree", fmt::format("mission {} opened new pool slot {} on new branch {} from '{}'", id,
                                               folder->string(), branch, base));
  }
  // Reached without a pool, or when it could neither lend an idle slot nor make a new one.
  if (!folder) {
    fs::path target = hub.worktree_folder / branch;
    std::error_code ec;
    fs::create_directories(hub.worktree_folder, ec);
    // Clears git's records of worktrees whose folders are gone, since a stale one at the target
    // path would make `add` refuse it.
    git::run_git({"worktree", "prune"}, hub.project_folder);
    git::GitOutput added = git::run_git(
        {"worktree", "add", "--no-track", "-b", branch, git::plain_path_string(target), base}, hub.project_folder);
    if (!added.ok) {
      system::log_line("worktree", fmt::format("mission {}: could not add {} on {} from '{}': {}", id,
                                               target.string(), branch, base, added.stderr_text));
      return std::unexpected(fmt::format("The worktree could not be made: {}", added.stderr_text));
    }
    system::log_line("worktree",
                     fmt::format("mission {} opened {} on new branch {} from '{}'", id, target.string(), branch, base));
    folder = target;
  }
  if (auto trust = mission::merge_services().trust_project_folders) {
    auto data = mission::hub_data_folder(hub.hub_folder);
    trust(data, *folder);
    trust(data, hub.project_folder);
  }
  // The record keeps git's own spelling of the path, which can differ from the one used to create
  // it.
  std::string listed = git::registered_worktree_path(hub.project_folder, *folder);
  if (listed != git::plain_path_string(*folder))
    system::log_line("worktree", fmt::format("mission {} directory kept as git lists it: {}", id, listed));
  m.directory = listed;
  m.branch = branch;
  // A base directory already on the record is kept, while the base branch is rewritten with the
  // one really used.
  if (!m.base_directory) m.base_directory = git::plain_path_string(hub.project_folder);
  m.base_branch = base;
  // A mission with its own worktree has started: it no longer waits in the start queue,
  // and the board would otherwise show a working mission as queued.
  m.queued.reset();
  // The record is moved from here on, so the steps below use `listed` and `stem` instead.
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return saved;
  // Commits in the worktree carry the ticket in their subject.
  bool co_author = system::load_settings(mission::hub_data_folder(hub.hub_folder)).commit_co_author.value_or(true);
  // Given the stem, not the branch: work on `AB-12-3` is still committed under `AB-12`. A failed
  // install is logged and the mission stays open.
  git::HookInstallOutcome hook = git::ensure_commit_hooks(listed, stem, co_author);
  if (hook.kind == git::HookInstallOutcome::Kind::failed)
    system::log_line("commit-hook", fmt::format("mission {}: commit hook not installed in {}: {}", id, listed,
                                                hook.error));
  return saved;
}

}  // namespace bm::mission
