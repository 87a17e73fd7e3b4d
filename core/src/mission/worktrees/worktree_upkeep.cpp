/*
 * Merges a base branch into a worktree, and deletes a worktree together with its sessions and open
 * missions. Both start from the project folder recorded in the hub and check the path against
 * git's worktree list. Deletion ends sessions and processes first, lets git remove the folder, and
 * falls back to deleting by hand only after proof that the folder belongs to this repository.
 * Missions go last, so a failed deletion leaves them in place. Errors come back as text in the
 * interface language, or as git's own words.
 */
#include "mission/worktrees/worktree_upkeep.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "git/change_actions.h"
#include "git/command.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree_list.h"
#include "git/worktree_processes.h"
#include "hub/hub_folders.h"
#include "mission/abort/remove_mission.h"
#include "mission/worktrees/folder_missions.h"
#include "project/folder_sessions.h"
#include "project/worktree_state.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTag = "worktree";

std::string said(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

[[nodiscard]] std::expected<fs::path, std::string> project_folder_of(const fs::path& hub) {
  auto folder = hub::read_folder_json(hub);
  if (!folder || folder->path.empty())
    return std::unexpected(said("The project folder could not be found.", "프로젝트 폴더를 찾지 못했습니다."));
  return fs::path(folder->path);
}

git::GitOutput git_in(const git::Args& args, const fs::path& dir) {
  return git::run_git_timed_logged(args, dir, kTag, git::git_time_limit());
}

// The folder's .git file names a git folder inside the repository's own `worktrees`
// folder: only such a folder may be deleted without git.
bool is_verified_worktree(const fs::path& project, const fs::path& worktree) {
  // The common folder is the one all worktrees share, so this also works when the project folder
  // is itself a linked worktree.
  git::GitOutput common = git::run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, project);
  if (!common.ok) return false;
  std::error_code ec;
  // A main checkout normally has a .git folder instead of a file, so it is refused here.
  if (!fs::is_regular_file(worktree / ".git", ec)) return false;
  auto bytes = system::posix::read_file(worktree / ".git");
  if (!bytes) return false;
  std::string text = git::trim_text(*bytes);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!text.starts_with(kPrefix)) return false;
  // With a common folder of /r/.git, "gitdir: /r/.git/worktrees/a" has the parent
  // /r/.git/worktrees and passes. A submodule's file points into /r/.git/modules and is refused.
  fs::path named(text.substr(kPrefix.size()));
  if (named.is_relative()) named = worktree / named;
  // weakly_canonical resolves links and ".." on both sides so that the comparison holds, and
  // accepts a path whose last parts no longer exist.
  fs::path parent = fs::weakly_canonical(named, ec).parent_path();
  if (ec) return false;
  fs::path expected = fs::weakly_canonical(fs::path(git::first_line(common)) / "worktrees", ec);
  return !ec && parent == expected;
}

// Deletes the folder, giving read-only folders and files write permission first.
bool delete_tree(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    // Changing permissions would follow the link and alter its target, which may lie outside the
    // folder.
    if (it->is_symlink(link_ec)) continue;
    // A folder is visited before the iterator enters it, so the added read and execute rights are
    // in place when increment opens it.
    fs::permissions(it->path(), fs::perms::owner_write | fs::perms::owner_read |
                                    (it->is_directory(link_ec) ? fs::perms::owner_exec : fs::perms::none),
                    fs::perm_options::add, link_ec);
  }
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  // This overwrites any error left by the walk or the permission change, so only the deletion and
  // the check after it decide the result.
  fs::remove_all(folder, ec);
  return !ec && !fs::exists(folder, ec);
}

std::string joined_ids(const std::vector<std::int64_t>& ids) {
  std::vector<std::string> texts;
  for (auto id : ids) texts.push_back(std::to_string(id));
  return git::join_texts(texts, ", ");
}

// A failure is logged and the rest of the missions are still tried.
void remove_missions(const fs::path& hub, const std::vector<std::int64_t>& ids) {
  for (auto id : ids)
    if (auto removed = mission::remove_mission_keep_issues(hub, id); !removed)
      system::log_line(kTag, fmt::format("mission {} not removed: {}", id, removed.error()));
}

}  // namespace

std::expected<std::string, std::string> catch_up_with_base(const fs::path& hub, const fs::path& worktree,
                                                           const std::string& base_text) {
  auto project = project_folder_of(hub);
  if (!project) return std::unexpected(project.error());
  auto listed = git::list_worktrees_porcelain(*project, true);
  bool known = listed && std::any_of(listed->begin(), listed->end(), [&](const git::WorktreeEntry& entry) {
                 return git::paths_match(fs::path(entry.path), worktree);
               });
  if (!known) return std::unexpected(said("Worktree not found.", "워크트리를 찾지 못했습니다."));
  const std::string base = git::trim_text(base_text);
  if (base.empty()) return std::unexpected(said("Base branch not found.", "기준 브랜치를 찾지 못했습니다."));
  git::GitOutput status = git_in({"status", "--porcelain"}, worktree);
  // Porcelain output also lists untracked files by default, so they block the merge as well.
  if (status.ok && !git::trim_text(status.stdout_text).empty())
    return std::unexpected(said("Cannot catch up while uncommitted changes are present.",
                                "커밋하지 않은 변경이 있어 최신 커밋을 반영할 수 없습니다."));
  // --no-edit takes the default message, since an editor would wait for input.
  git::GitOutput merged = git_in({"merge", "--no-edit", base}, worktree);
  // Any failure leads to an abort, which puts the worktree back as it was before a conflicting
  // merge. Its own result is ignored, because a merge that never started, as with an unknown base,
  // leaves nothing to abort.
  if (!merged.ok) {
    (void)git_in({"merge", "--abort"}, worktree);
    system::log_line(kTag, fmt::format("catch up of {} with '{}' aborted: {}", worktree.string(), base,
                                       git::one_line(git::git_failure_text(merged))));
    return std::unexpected(system::ui_is_korean()
                               ? fmt::format("'{}'와의 자동 병합이 충돌로 중단되었습니다.", base)
                               : fmt::format("Automatic merge with '{}' was aborted due to conflicts.", base));
  }
  system::log_line(kTag, fmt::format("worktree {} caught up with '{}'", worktree.string(), base));
  return system::ui_is_korean() ? fmt::format("'{}'의 최신 커밋을 반영했습니다.", base)
                                : fmt::format("Caught up with '{}'.", base);
}

std::expected<void, std::string> remove_worktree_of_project(const fs::path& data, const fs::path& hub,
                                                            const fs::path& worktree) {
  auto project = project_folder_of(hub);
  if (!project) return std::unexpected(project.error());
  const std::string hub_name = hub.filename().string();
  const std::string own_folder = said("The repository's own folder cannot be deleted.", "저장소 자체 폴더는 삭제할 수 없습니다.");
  const std::string not_removed = said("Could not remove the worktree.", "워크트리를 삭제하지 못했습니다.");
  if (git::paths_match(*project, worktree)) return std::unexpected(own_folder);
  auto listed = git::list_worktrees_porcelain(*project, true);
  std::optional<git::WorktreeEntry> entry;
  if (listed)
    for (const auto& item : *listed)
      if (git::paths_match(fs::path(item.path), worktree)) entry = item;
  // The recorded project folder can be a linked worktree, so git's main entry is checked
  // separately from the comparison above.
  if (entry && entry->is_main) return std::unexpected(own_folder);

  // git no longer lists the path, but sessions and missions may still point at it. Finding at
  // least one of them counts as success; finding none is an error.
  if (!entry) {
    std::vector<std::string> sessions = project::folder_sessions(data, worktree);
    for (const auto& id : sessions) (void)project::close_session(data, id);
    std::vector<std::int64_t> missions = mission::open_missions_in_folder(hub, worktree);
    remove_missions(hub, missions);
    if (sessions.empty() && missions.empty())
      return std::unexpected(said("Worktree not found.", "워크트리를 찾지 못했습니다."));
    system::log_line(kTag, fmt::format("worktree {} of {} was already gone; cleared mission(s) {} and session(s) {}",
                                       worktree.string(), hub_name, joined_ids(missions),
                                       git::join_texts(sessions, ", ")));
    return {};
  }

  const fs::path folder(entry->path);
  (void)project::end_folder_sessions(data, folder);
  (void)git::stop_worktree_processes(folder, "its worktree is deleted", 500ms);
  std::vector<std::int64_t> missions = mission::open_missions_in_folder(hub, folder);
  // A single --force covers changed and untracked files but not a locked worktree, so a locked one
  // ends up in the branches below.
  git::GitOutput removed = git_in({"worktree", "remove", "--force", entry->path}, *project);
  std::error_code ec;
  if (removed.ok) {
    (void)git_in({"worktree", "prune"}, *project);
  } else if (!fs::exists(folder, ec)) {
    (void)git_in({"worktree", "prune"}, *project);
    system::log_line(kTag, fmt::format("worktree {} of {} was already gone; pruned git's record ({})", folder.string(),
                                       hub_name, git::one_line(git::git_failure_text(removed))));
  } else if (is_verified_worktree(*project, folder)) {
    bool deleted = delete_tree(folder);
    // Processes still writing in the folder can defeat the deletion, so they are stopped again
    // before the single retry.
    if (!deleted) {
      (void)git::stop_worktree_processes(folder, "its worktree is deleted (retry)", 500ms);
      deleted = delete_tree(folder);
    }
    if (!deleted) {
      std::string text = git::git_failure_text(removed);
      // Sessions have already been told to end at this point, but the missions are untouched, and
      // the caller gets git's message if it gave one.
      return std::unexpected(text.empty() ? not_removed : text);
    }
    // A lock keeps git's record through a prune; the folder it guarded is gone now.
    (void)git::run_git({"worktree", "unlock", entry->path}, *project);
    (void)git_in({"worktree", "prune"}, *project);
    system::log_line(kTag,
                     fmt::format("worktree {} of {} removed via readonly-safe fallback after git worktree remove "
                                 "failed ({})",
                                 folder.string(), hub_name, git::one_line(git::git_failure_text(removed))));
  } else {
    // Without proof that the folder belongs to this repository, nothing is deleted and the
    // missions stay linked.
    system::log_line(kTag, fmt::format("refusing fallback deletion of unverified worktree path {} for {}",
                                       folder.string(), hub_name));
    return std::unexpected(not_removed);
  }

  project::mark_worktree_dirty(folder.string());
  // Every failing route has returned by now, so these missions are removed only for a worktree
  // that is gone.
  remove_missions(hub, missions);
  if (!missions.empty())
    system::log_line(kTag, fmt::format("removed worktree {} of {}: unlinked open mission(s) {}", folder.string(),
                                       hub_name, joined_ids(missions)));
  else if (removed.ok)
    system::log_line(kTag, fmt::format("removed worktree {} of {}", folder.string(), hub_name));
  return {};
}

}  // namespace bm::mission
