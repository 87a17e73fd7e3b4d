/*
 * Answers the window's questions about a project's git worktrees: which there are, how each stands
 * against its base, and the files, changes and diffs of one of them. Each handler checks its
 * arguments first and returns a bad one as an error, then does its work in a body run by
 * `run_body`. The two commands that list worktrees turn a failing body into an empty list, while
 * the three that look into one folder pass an unresolved folder on as an error. The table at the
 * end ties command names to handlers.
 */
#include "commands/worktrees.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_support.h"
#include "git/runner.h"
#include "git/worktree_list.h"
#include "project/worktree_listing.h"
#include "project/worktree_state.h"
#include "project/worktree_states.h"
#include "shell/args.h"
#include "system/memory_release.h"
#include "task_frame.h"
#include "work_folder.h"

namespace bm::app::commands {

namespace {

namespace fs = std::filesystem;
using shell::CommandResult;

constexpr std::size_t kFileListLimit = 20'000;
constexpr std::size_t kChangeLimit = 500;

// The sidebar shows no worktrees rather than an error: any failure is an empty list.
CommandResult empty_on_failure(std::string_view name, const std::function<CommandResult()>& body) {
  // Only failures of the body are swallowed. Handlers check their arguments before they come here,
  // so a malformed call still gets its error.
  auto answer = run_body(name, {.reports = false}, body);
  return answer ? std::move(*answer) : Json::array();
}

// An unknown project and a project without listed worktrees look the same to the window: both give
// an empty array.
CommandResult worktrees(const Json& args) {
  auto project = shell::required_arg<std::string>(args, "project", "worktrees");
  if (!project) return std::unexpected(project.error());
  return empty_on_failure("worktrees", [&]() -> CommandResult {
    auto folder = find_project_folder(*project);
    if (!folder) return Json::array();
    Json list = Json::array();
    for (const auto& entry : git::list_worktrees(*folder))
      list.push_back({{"path", entry.path}, {"branch", entry.branch}, {"main", entry.is_main}});
    return list;
  });
}

CommandResult worktree_states(const Json& args) {
  constexpr std::string_view kName = "worktree_states";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto force = shell::optional_arg<bool>(args, "force", kName);
  if (!force) return std::unexpected(force.error());
  auto worktree = shell::optional_arg<std::string>(args, "worktree", kName);
  if (!worktree) return std::unexpected(worktree.error());
  auto listed = shell::optional_arg<std::vector<std::string>>(args, "worktrees", kName);
  if (!listed) return std::unexpected(listed.error());
  return empty_on_failure(kName, [&]() -> CommandResult {
    auto folder = find_project_folder(*project);
    auto hub = hub_dir_of_project(*project);
    if (!folder || !hub) return Json::array();
    // `worktree` and `worktrees` matter only with `force`: they name the states to forget before
    // the read below. For example, `worktrees` ["/a"] with `worktree` "/b" forgets both, and with
    // neither given the project folder alone is forgotten.
    if (force->value_or(false)) {
      std::vector<std::string> paths = listed->value_or(std::vector<std::string>{});
      if (*worktree) paths.push_back(**worktree);
      if (paths.empty()) paths.push_back(folder->string());
      // An empty path stands for the project folder.
      for (const auto& path : paths) project::forget_worktree_state(path.empty() ? folder->string() : path);
    }
    Json list = Json::array();
    // The answer holds the states of the whole project, whichever paths were named for forgetting.
    for (const auto& state : project::read_worktree_states(*hub, *folder, folder->string()))
      list.push_back({{"path", state.path},
                      {"base", state.base},
                      {"target", state.target},
                      {"changed", state.changed},
                      {"ahead", state.ahead},
                      {"behind", state.behind}});
    return list;
  });
}

CommandResult worktree_files(const Json& args) {
  constexpr std::string_view kName = "worktree_files";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  return run_body(kName, {.reports = false}, [&]() -> CommandResult {
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    Json list = project::list_worktree_files(*folder, kFileListLimit);
    // A listing may run to 20,000 entries, so each one is followed by a request to give memory
    // back. `list` is still alive here and is returned afterwards.
    system::release_memory_soon();
    return list;
  });
}

// git's two status letters as the one the window shows.
std::string change_letter(std::string_view letters) {
  if (letters == "??") return "?";
  // A `U` in either column marks an unmerged path and wins over the other letter, so "AU" gives
  // "U" and not "A".
  if (letters.find('U') != std::string_view::npos) return "U";
  // The index column comes before the working tree column: "AM" gives "A", " D" gives "D". Two
  // blanks fall back to "M".
  size_t first = letters.find_first_not_of(' ');
  return first == std::string_view::npos ? "M" : std::string(1, letters[first]);
}

CommandResult worktree_changes(const Json& args) {
  constexpr std::string_view kName = "worktree_changes";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  return run_body(kName, {.reports = false}, [&]() -> CommandResult {
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    Json list = Json::array();
    // `--no-optional-locks` keeps this query from taking the index lock and getting in the way of
    // other git commands. `-z` ends each record with a NUL and leaves paths unquoted, and
    // `--no-renames` keeps it at one path per record; a rename would add a second field that the
    // loop would misread as a record.
    auto status = git::run_git(
        {"--no-optional-locks", "status", "--porcelain=v1", "-z", "--untracked-files=all", "--no-renames"}, *folder);
    if (!status.ok) return list;
    std::string_view rest = status.stdout_text;
    while (!rest.empty() && list.size() < kChangeLimit) {
      size_t end = rest.find('\0');
      std::string_view record = rest.substr(0, end);
      // `npos + 1` wraps to 0, so without this check a last record lacking its NUL would be read
      // again and again until the limit.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Two status letters and a blank come before the path: " M src/a.cpp" splits into " M" and
      // "src/a.cpp". Three characters or fewer hold no path.
      if (record.size() <= 3) continue;
      std::string path(record.substr(3));
      std::replace(path.begin(), path.end(), '\\', '/');
      list.push_back({{"path", path}, {"status", change_letter(record.substr(0, 2))}});
    }
    return list;
  });
}

// A diff that cannot be made comes back as an error, whereas `worktree_changes` answers a failed
// git call with an empty list.
CommandResult worktree_diff(const Json& args) {
  constexpr std::string_view kName = "worktree_diff";
  auto target = read_work_folder_args(args, kName);
  if (!target) return std::unexpected(target.error());
  auto path = shell::required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  return run_body(kName, {.reports = false}, [&]() -> CommandResult {
    auto folder = project_work_folder(target->project, target->worktree);
    if (!folder) return std::unexpected(folder.error());
    auto text = project::worktree_diff_text(*folder, *path);
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  });
}

// The middle column repeats the argument names the handlers read, so renaming an argument means
// changing both places.
const shell::CommandRow kRows[] = {
    {"worktrees", "project", worktrees},
    {"worktree_states", "project,force,worktree,worktrees", worktree_states},
    {"worktree_files", "project,worktree", worktree_files},
    {"worktree_changes", "project,worktree", worktree_changes},
    {"worktree_diff", "project,worktree,path", worktree_diff},
};

}  // namespace

std::span<const shell::CommandRow> worktrees_commands() { return kRows; }

}  // namespace bm::app::commands
