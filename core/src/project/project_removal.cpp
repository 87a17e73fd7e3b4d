/*
 * Takes a project out of the app in two strengths: unlist_project ends its sessions and marks its
 * hubs, while delete_project also moves its folders to the Trash and erases its records. Deletion
 * first refuses the disk and home folders, then collects hubs, paths and worktrees, stops workflow
 * runs and sessions, moves folders, and erases records last. Collecting must come early, because
 * git and the folder records can answer only while they still exist. An error midway returns at
 * once and undoes nothing, so steps already taken stay done.
 */
#include "project/project_removal.h"
#include "system/language.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/session_list.h"
#include "agent/session_record.h"
#include "git/output.h"
#include "git/submodules.h"
#include "git/worktree_list.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "project/folder_sessions.h"
#include "project/project_menu_state.h"
#include "project/sidebar_layout.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "workflow/run_lock.h"
#include "workflow/workflow_file.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUnlistedBytes = "1\n";

// An empty path or folder is never a match, so a session without a recorded directory is not taken
// for one of the project's.
bool inside(const std::string& path, const fs::path& folder) {
  std::string base = agent::trim_trailing_separators(git::plain_path_string(folder));
  return !base.empty() && !path.empty() && agent::path_within(agent::trim_trailing_separators(path), base);
}

// Skipping empty items matters beyond tidiness: delete_project joins each collected name to
// `data/workflows`, and an empty one would point at the folder that holds the workflows of all
// projects.
void add_once(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Folders a project's files may keep read-only (git's object packs) get write
// permission, so that a second removal can go through.
void make_tree_writable(const fs::path& folder) {
  std::error_code ec;
  // The top folder must be opened up before the iterator below tries to read it.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code one;
    // Changing permissions follows symlinks, so touching a link would alter its target, which may
    // lie outside the tree.
    if (it->is_symlink(one)) continue;
    // A folder gets its permissions before the iterator advances into it, so a closed subfolder
    // can be read by the time its turn comes. Folders also need the execute bit to be entered;
    // files do not gain it.
    fs::permissions(it->path(), fs::perms::owner_write | fs::perms::owner_read |
                                    (it->is_directory(one) ? fs::perms::owner_exec : fs::perms::none),
                    fs::perm_options::add, one);
  }
}

// Nothing to do for a missing path; a failed removal is retried once after the tree was
// made writable, and the first attempt's error is the one given.
[[nodiscard]] std::expected<void, std::string> delete_tree(const fs::path& folder) {
  std::error_code ec;
  // Looks at the link itself, so a symlink whose target is gone still counts as present and is
  // removed.
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return {};
  fs::remove_all(folder, ec);
  if (!ec) return {};
  std::string first = ec.message();
  make_tree_writable(folder);
  std::error_code again;
  fs::remove_all(folder, again);
  if (!again) return {};
  return std::unexpected(fmt::format("{}: {}", git::plain_path_string(folder), first));
}

// Removes a folder only when it holds nothing but the macOS litter files.
void remove_litter_folder(const fs::path& folder) {
  // The whole folder is listed before anything is deleted, so one foreign file leaves the litter
  // files in place too. The last call removes only an empty folder, so a file that arrives
  // meanwhile keeps it alive.
  std::error_code ec;
  std::vector<fs::path> litter;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != ".DS_Store" && name != ".metadata_never_index") return;
    litter.push_back(it->path());
  }
  if (ec) return;
  for (const auto& file : litter) fs::remove(file, ec);
  fs::remove(folder, ec);
}

// Run folders are named by number; other names are skipped. Eighteen digits always fit a signed
// 64-bit value, whose largest has nineteen, so std::stoll cannot throw here. The order is numeric:
// 7 comes before 12.
std::vector<std::int64_t> workflow_runs_in(const fs::path& workflows_dir) {
  std::vector<std::int64_t> runs;
  std::error_code ec;
  for (fs::directory_iterator it(workflows_dir / "runs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        name.size() > 18)
      continue;
    runs.push_back(std::stoll(name));
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

}  // namespace

// A session belongs here when either its project or its working directory lies in the folder,
// which also catches sessions of other projects working inside it. Only those close_session
// reports as closed are returned.
std::vector<std::string> close_project_sessions(const fs::path& data, const fs::path& folder) {
  std::vector<std::string> closed;
  for (const auto& row : agent::find_subagent_sessions(data)) {
    if (!inside(row.project, folder) && !inside(row.directory, folder)) continue;
    if (close_session(data, row.id)) add_once(closed, row.id);
  }
  return closed;
}

[[nodiscard]] std::expected<std::vector<std::string>, std::string> unlist_project(const fs::path& data,
                                                                                  const fs::path& hub) {
  auto folder = hub::read_folder_json(hub);
  std::vector<std::string> ended;
  // Sessions end before the marker is written, so an error from that write comes back with the
  // sessions already closed.
  if (folder) ended = close_project_sessions(data, folder->path);
  if (auto written = system::write_file_atomic(hub / hub::kUnlistedFile, kUnlistedBytes); !written)
    return std::unexpected(written.error().text());
  // Other hubs can record the same project folder and get the marker too. Their failures are
  // ignored; only the hub that was asked for decides the result.
  if (folder)
    for (const auto& other : hub::hubs_recording_project(folder->path, data))
      if (other != hub) (void)system::write_file_atomic(other / hub::kUnlistedFile, kUnlistedBytes);
  system::log_line("project", fmt::format("removed {} from list ({} session(s) ended; folder and hub records kept)",
                                          hub.filename().string(), ended.size()));
  return ended;
}

namespace {

// Projects added at the file system root or at the home folder by older versions: their
// folder must never go to the Trash.
bool holds_the_home_or_disk(const fs::path& folder) {
  std::error_code ec;
  // Resolves links but accepts a path that no longer exists; if even that fails, the path is
  // judged as recorded.
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec || real.empty()) real = folder;
  if (real == real.root_path()) return true;
  fs::path home = fs::weakly_canonical(system::home_dir(), ec);
  if (ec || home.empty() || !home.is_absolute()) return false;
  // True when the folder's components run out first. With home `/Users/a`, both `/Users` and
  // `/Users/a` are held back, while `/Users/a/code` still has `code` left over and may go.
  auto mismatch = std::mismatch(real.begin(), real.end(), home.begin(), home.end());
  return mismatch.first == real.end();
}

}  // namespace

[[nodiscard]] std::expected<std::vector<std::string>, std::string> delete_project(const fs::path& data,
                                                                                  const fs::path& hub,
                                                                                  const TrashMove& trash) {
  const std::string name = hub.filename().string();
  auto folder = hub::read_folder_json(hub);
  const fs::path project = folder ? fs::path(folder->path) : fs::path();
  if (folder && holds_the_home_or_disk(project)) {
    system::log_line("project", fmt::format("refusing to delete {}: its folder is the disk or holds the home folder",
                                            folder->path));
    return std::unexpected(system::ui_is_korean()
                               ? std::string("이 프로젝트의 폴더는 디스크 전체이거나 홈 폴더를 담고 있어 휴지통으로 옮기지 "
                                             "않습니다. 목록에서 빼기만 하세요.")
                               : std::string("This project's folder is the whole disk or holds your home folder, so it "
                                             "is not moved to the Trash. Remove it from the list instead."));
  }

  // The requested hub comes first and stays in the list even without a folder record; then only
  // the hub, its workflows and its sidebar entries are removed.
  std::vector<fs::path> hubs{hub};
  std::vector<std::string> folders;
  if (folder) {
    add_once(folders, folder->path);
    std::error_code ec;
    // Sidebar entries may be stored under either spelling of the path, so both are kept. Resolving
    // needs the folder to exist and must happen before it goes to the Trash.
    fs::path canonical = fs::canonical(project, ec);
    if (!ec) add_once(folders, git::plain_path_string(canonical));
    for (auto& other : hub::hubs_recording_project(project, data))
      if (std::none_of(hubs.begin(), hubs.end(), [&](const fs::path& h) { return git::paths_match(h, other); }))
        hubs.push_back(std::move(other));
  }
  std::vector<std::string> names;
  for (const auto& each : hubs) {
    add_once(names, each.filename().string());
    if (auto recorded = hub::read_folder_json(each)) add_once(folders, recorded->path);
  }

  std::vector<std::string> outside;
  if (folder) {
    // Git answers from the repository itself, so its worktrees are gathered before the project
    // moves. The second listing adds entries the first one lacked, and paths_match keeps another
    // spelling of the same folder from entering twice.
    outside = outside_worktrees(git::list_worktrees(project), project);
    if (auto porcelain = git::list_worktrees_porcelain(project, true))
      for (const auto& path : outside_worktrees(*porcelain, project))
        if (std::none_of(outside.begin(), outside.end(), [&](const std::string& o) { return git::paths_match(o, path); }))
          outside.push_back(path);
  }

  for (const auto& each : names) {
    auto workflows = workflow::workflows_dir_in(data, each);
    if (!workflows) continue;
    for (std::int64_t run : workflow_runs_in(*workflows)) {
      auto pid = workflow::read_run_lock_pid(*workflows, run);
      // A lock without a living process means the run has already ended, so there is nothing to
      // stop.
      if (!pid || *pid <= 0 || !workflow::process_alive(*pid)) continue;
      (void)workflow::stop_workflow_run(*workflows, run);
      system::log_line("project", fmt::format("stopped running workflow {} in {} before deletion", run, each));
    }
  }

  std::vector<std::string> ended;
  if (folder) ended = close_project_sessions(data, project);
  for (const auto& worktree : outside) {
    // The size before and after counts only sessions new to the list, so one already ended with
    // the project is not logged again for the worktree.
    std::size_t before = ended.size();
    for (auto& id : close_project_sessions(data, worktree)) add_once(ended, std::move(id));
    if (ended.size() > before)
      system::log_line("worktree", fmt::format("ended {} session(s) in {} before it was removed", ended.size() - before,
                                               worktree));
  }
  // Catches sessions started by these hubs' workflows that work in neither the project nor its
  // worktrees, and so were missed by the folder tests above.
  for (const auto& row : agent::find_subagent_sessions(data)) {
    if (!row.workflow_project || std::find(names.begin(), names.end(), *row.workflow_project) == names.end()) continue;
    if (std::find(ended.begin(), ended.end(), row.id) != ended.end()) continue;
    (void)close_session(data, row.id);
    ended.push_back(row.id);
  }

  // Asked now because the check needs the project's repository, which the next step moves away.
  // The answers share their index with `outside`, so neither list may be reordered or shortened
  // before the loop that uses both.
  std::vector<bool> verified;
  for (const auto& worktree : outside) verified.push_back(folder && git::is_own_linked_worktree(project, worktree));

  std::error_code ec;
  // A failed move ends the deletion while hubs and workflows are still on disk, so it can be tried
  // again. A project folder that is already gone is passed over, and the records are still
  // cleared.
  if (folder && fs::exists(project, ec)) {
    if (auto moved = trash(project); !moved) return std::unexpected(moved.error());
    system::log_line("project", fmt::format("moved {} to Trash", folder->path));
  }
  for (std::size_t i = 0; i < outside.size(); ++i) {
    if (!fs::exists(outside[i], ec)) continue;
    if (!verified[i]) {
      system::log_line("project", fmt::format("refusing to trash unverified outside worktree {}", outside[i]));
      continue;
    }
    if (trash(outside[i])) system::log_line("project", fmt::format("moved outside worktree {} to Trash", outside[i]));
  }
  // Without a real last component the container would be the worktrees root itself, or its parent
  // in the case of `..`, instead of this project's own folder in it.
  if (folder && project.has_filename() && project.filename() != "." && project.filename() != "..") {
    fs::path container = system::worktrees_root(data) / project.filename();
    // The pool folder goes first, since its presence would keep the container from counting as
    // litter only.
    if (fs::is_directory(container / ".pool", ec)) remove_litter_folder(container / ".pool");
    if (fs::is_directory(container, ec)) remove_litter_folder(container);
  }

  // Workflows go before hubs, so a failure here leaves the folder records in place for another
  // attempt.
  for (const auto& each : names)
    if (auto removed = delete_tree(data / "workflows" / each); !removed) return std::unexpected(removed.error());
  for (const auto& each : hubs)
    if (auto removed = delete_tree(each); !removed) return std::unexpected(removed.error());

  // The sidebar is cleaned by folder paths and by hub names alike. By now everything else is gone,
  // so a failure is only logged and the deletion still counts as done.
  std::vector<std::string> keys = folders;
  for (const auto& each : names) add_once(keys, each);
  if (auto purged = purge_deleted_project_sidebar(data, keys, outside); !purged)
    system::log_line("project", fmt::format("could not purge sidebar layout for {}: {}", name, purged.error()));

  system::log_line("project", fmt::format("deleted project {} completely ({} hub(s) removed, {} session(s) ended)", name,
                                          hubs.size(), ended.size()));
  return ended;
}

}  // namespace bm::project
