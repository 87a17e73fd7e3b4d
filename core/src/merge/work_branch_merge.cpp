/*
 * Merges a project's work branch into a branch the user names and gives the result as text for the
 * user. merge_work_branch settles both names and refuses early when one is missing or they are the
 * same. It then takes the merge lock and asks checkout_of for a folder with the chosen branch
 * checked out, having one made when there is none. The merge runs in that folder, and comparing
 * the branch tip before and after tells a real merge from one that brought nothing; only a real
 * one is pushed.
 */
#include "merge/work_branch_merge.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "agent/trust_stores.h"
#include "git/commit_policy.h"
#include "git/git_failure.h"
#include "git/merge_into_tree.h"
#include "git/output.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/worktree_list.h"
#include "git/submodules.h"
#include "hub/hub_folders.h"
#include "mission/hub_context.h"
#include "mission/merging/base_checkout.h"
#include "mission/merging/merge_lock.h"
#include "mission/publish/publish_branch.h"
#include "project/project_tuning.h"
#include "system/app_settings.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::merge {
namespace fs = std::filesystem;
namespace {

// Both texts must take the same arguments in the same order, because callers format whichever one
// comes back. The choice falls at run time, so those calls need fmt::runtime.
std::string say(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

// The first worktree of the repository with the branch checked out, when there is one.
std::optional<fs::path> checkout_of(const fs::path& project, const std::string& branch) {
  auto listed = git::list_worktrees_porcelain(project, false);
  if (!listed) return std::nullopt;
  for (const auto& entry : *listed) {
    // A worktree can stay listed after its folder was deleted, so the folder must exist too. The
    // error code overload makes an unreadable path count as absent instead of throwing.
    std::error_code ec;
    if (entry.branch == branch && fs::is_directory(entry.path, ec)) return fs::path(entry.path);
  }
  return std::nullopt;
}

std::string commit_of(const fs::path& folder, const std::string& branch) {
  return git::first_line(git::run_git({"rev-parse", branch}, folder));
}

}  // namespace

std::expected<std::string, std::string> merge_work_branch(const fs::path& hub_folder, std::string_view raw_branch) {
  auto folder = hub::read_folder_json(hub_folder);
  if (!folder) return std::unexpected(say("The project folder could not be found.", "프로젝트 폴더를 찾지 못했습니다."));
  const fs::path project = folder->path;
  const std::string chosen(system::trim(raw_branch));
  auto target = project::read_target_branch(hub_folder);
  // With no target branch set, the branch checked out in the project is the source.
  const std::string source = target ? *target : project::checked_out_branch(project);

  // Both names are checked before the lock is taken, so a wrong choice is answered at once even
  // while another merge runs.
  if (source.empty() || !git::local_branch_exists(project, source))
    return std::unexpected(fmt::format(
        fmt::runtime(say("There is no branch '{}' yet. It appears once a mission is done.",
                         "'{}' 브랜치가 아직 없습니다. 작업을 하나 마치면 생깁니다.")),
        source));
  if (source == chosen)
    return std::unexpected(say("A branch cannot be merged into itself.", "같은 브랜치에는 병합할 수 없습니다."));
  if (!git::local_branch_exists(project, chosen))
    return std::unexpected(
        fmt::format(fmt::runtime(say("Branch '{}' was not found.", "'{}' 브랜치를 찾지 못했습니다.")), chosen));

  // Held until this returns, so no mission merge of the repository runs meanwhile.
  auto lock = mission::take_merge_lock(project, "merge-work-branch");
  if (std::holds_alternative<mission::MergeLockDeferred>(lock))
    return std::unexpected(say("Another merge is running. It will be retried shortly.",
                               "다른 병합이 진행 중입니다. 잠시 후 다시 시도합니다."));
  if (auto* failed = std::get_if<mission::MergeLockFailed>(&lock)) return std::unexpected(failed->message);

  fs::path merge_folder;
  if (auto found = checkout_of(project, chosen)) {
    merge_folder = *found;
  } else {
    // Reached when no usable checkout was found, also when listing the worktrees failed. A failure
    // in here returns before the merge is tried.
    auto hub = mission::open_hub(hub_folder);
    if (!hub) return std::unexpected(hub.error());
    auto made = mission::base_checkout_for_merge(*hub, {}, chosen);
    if (!made) {
      system::log_line("mission", fmt::format("no folder made for merges into '{}': {}", chosen, made.error().text));
      return std::unexpected(say("No folder could be made for the branch.", "병합할 브랜치의 워크트리를 만들지 못했습니다.") +
                             "\n" + made.error().text);
    }
    merge_folder = *made;
    agent::trust_folder_for_agents(mission::hub_data_folder(hub_folder), {merge_folder});
  }

  // Read under the lock and before the merge, because a merge with nothing to bring also reports
  // success and only an unchanged tip shows it. With the tip at A before and after, the user hears
  // there was nothing new; A and then B means new work, which is pushed.
  const std::string before = commit_of(merge_folder, chosen);
  // An unset setting counts as yes; it has to be false to turn the co-author trailer off.
  bool coauthor = system::load_settings(mission::hub_data_folder(hub_folder)).commit_co_author.value_or(true);
  std::string message = git::add_coauthor_trailer(fmt::format("Merge branch '{}' into {}", source, chosen), coauthor);
  auto merged = git::merge_into_tree(source, merge_folder, message);
  const std::string where = git::plain_path_string(merge_folder);

  if (merged) {
    const std::string after = commit_of(merge_folder, chosen);
    if (after == before) {
      system::log_line("mission", fmt::format("work branch '{}' had nothing new for '{}'", source, chosen));
      return fmt::format(fmt::runtime(say("'{}' has nothing new to merge.", "'{}'에 새로 병합할 커밋이 없습니다.")), source);
    }
    mission::push_work_branch(chosen, merge_folder);
    system::log_line("mission", fmt::format("work branch '{}' merged into '{}' ({} -> {})", source, chosen, before, after));
    return fmt::format(
        fmt::runtime(say("The work on '{}' is now merged into '{}'.", "'{}'의 작업이 '{}'에 병합되었습니다.")), source,
        chosen);
  }

  const git::MergeError& error = merged.error();
  // Dirty, Conflict and Untracked return their own sentence with the files that stood in the way.
  // Locked and Failed leave the switch for the general sentence below, which carries the error's
  // text; a kind without a case would end there too.
  switch (error.kind) {
    case git::MergeError::Kind::Dirty: {
      std::string files = git::join_texts(error.paths, ", ");
      system::log_line("mission", fmt::format("work branch '{}' not merged into '{}': uncommitted work in {} overlaps {}",
                                              source, chosen, where, files));
      if (system::ui_is_korean())
        return std::unexpected(
            fmt::format("'{}' 폴더에 커밋하지 않은 변경이 같은 줄을 고치고 있어 병합하지 않았습니다: {}", chosen, files));
      return std::unexpected(fmt::format(
          "'{}' has uncommitted changes editing the same lines ({}), so nothing was merged.", chosen, files));
    }
    case git::MergeError::Kind::Conflict: {
      std::string files = git::join_texts(error.paths, ", ");
      system::log_line("mission", fmt::format("work branch '{}' clashes with '{}' in {}", source, chosen, files));
      return std::unexpected(
          fmt::format(fmt::runtime(say("'{}' and '{}' conflict, so they were not merged. Both branches are as they were.",
                                       "'{}'와 '{}'가 충돌해 병합하지 못했습니다. 두 브랜치는 그대로입니다.")),
                      source, chosen) +
          "\n" + files);
    }
    case git::MergeError::Kind::Untracked:
      system::log_line("mission", fmt::format("work branch '{}' blocked by untracked {} in {}: {}", source, error.path,
                                              where, error.text));
      // The two languages name the folder and the file in opposite order, so one shared format
      // call, as in the Conflict case, would swap them.
      if (system::ui_is_korean())
        return std::unexpected(
            fmt::format("'{}' 폴더의 '{}' 파일이 걸려 병합하지 못했습니다: {}", chosen, error.path, error.text));
      return std::unexpected(
          fmt::format("Untracked '{}' in '{}' blocked the merge: {}", error.path, chosen, error.text));
    case git::MergeError::Kind::Locked:
    case git::MergeError::Kind::Failed:
      break;
  }
  system::log_line("mission",
                   fmt::format("work branch '{}' could not merge into '{}': {}", source, chosen, error.text));
  return std::unexpected(
      fmt::format(fmt::runtime(say("'{}' could not be merged into '{}'. Both branches are as they were.",
                                   "'{}'를 '{}'에 병합하지 못했습니다. 두 브랜치는 그대로입니다.")),
                  source, chosen) +
      "\n" + error.text);
}

}  // namespace bm::merge
