/*
 * Finds or makes the folder in which a base branch is checked out for a merge.
 * base_checkout_for_merge tries the preferred folder, then git's own worktree list, and adds a
 * worktree last, since git by default refuses to check out one branch in two worktrees. Before
 * adding, it has exclude_merge_worktrees write the ignore line, a step that gives up quietly on
 * errors and does not stop the merge.
 */
#include "mission/merging/base_checkout.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>

#include "git/output.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/submodule_safe.h"
#include "mission/merging/merge_services.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// symlink_status does not follow links, so a dangling link also counts as a name already taken.
bool exists_at_all(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The first listed worktree on the branch whose folder still exists.
std::optional<fs::path> listed_checkout(const fs::path& project, const std::string& branch) {
  // The porcelain list has one block per worktree: "worktree <path>", then lines such as "branch
  // refs/heads/main", closed by an empty line. The path is held until its block ends, so a branch
  // line is matched with its own folder.
  git::GitOutput list = git::run_git({"worktree", "list", "--porcelain"}, project);
  if (!list.ok) return std::nullopt;
  std::string wanted = "branch refs/heads/" + branch;
  std::optional<std::string> current;
  std::string_view text = list.stdout_text;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("worktree ")) {
      current = std::string(line.substr(9));
    } else if (line.empty()) {
      current.reset();
    } else if (current && line == wanted && is_folder(*current)) {
      return fs::path(*current);
    }
  }
  return std::nullopt;
}

// "release/1.2" becomes "release-1.2", one folder and not a nested one. Branches that end up with
// the same name are told apart by the number base_checkout_for_merge adds.
std::string merge_worktree_name(const std::string& branch) {
  std::string name = branch;
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  return name;
}

}  // namespace

void exclude_merge_worktrees(const Hub& hub) {
  std::error_code ec;
  fs::path project = fs::canonical(hub.project_folder, ec);
  if (ec) return;
  fs::path worktrees = fs::weakly_canonical(hub.worktree_folder, ec);
  if (ec) return;
  fs::path relative = worktrees.lexically_relative(project);
  // "." means the worktree folder is the project itself and a leading ".." that it lies outside;
  // neither gets a line.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return;
  // Project /p with worktrees in /p/trees gives "/trees/": the leading slash anchors the pattern
  // at the top, the trailing one limits it to directories.
  std::string line = fmt::format("/{}/", relative.generic_string());

  // Git is asked for the path because in a linked worktree .git is a file and info/exclude lies in
  // the shared repository folder.
  git::GitOutput path_out =
      git::run_git({"rev-parse", "--path-format=absolute", "--git-path", "info/exclude"}, hub.project_folder);
  std::string exclude_text = git::first_line(path_out);
  if (!path_out.ok || exclude_text.empty()) return;
  fs::path exclude(exclude_text);
  std::string content = system::posix::read_file(exclude).value_or("");
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    // A whole-line match keeps repeated calls from adding the line twice.
    if (std::string_view(content).substr(start, end - start) == line) return;
    start = end + 1;
  }
  fs::create_directories(exclude.parent_path(), ec);
  // A file that lacks a final newline gets one first, or the new line would join its last pattern.
  std::string addition = (!content.empty() && content.back() != '\n' ? "\n" : "") + line + "\n";
  auto fd = system::posix::open(exclude, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!fd || !system::posix::write_all(fd->get(), addition)) return;
  system::log_line("worktree", fmt::format("{} added to {}", line, exclude.string()));
}

[[nodiscard]] std::expected<fs::path, git::GitFailure> base_checkout_for_merge(const Hub& hub, const fs::path& preferred,
                                                                 const std::string& base_branch) {
  if (is_folder(preferred)) {
    // symbolic-ref fails on a detached HEAD, so such a folder is passed over even if it is at the
    // branch's commit.
    git::GitOutput head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, preferred);
    if (head.ok && git::first_line(head) == base_branch) return preferred;
  }
  // Drops records of worktrees whose folders are gone; such a record could make git refuse to add
  // the branch again below.
  git::run_git({"worktree", "prune"}, hub.project_folder);
  if (auto listed = listed_checkout(hub.project_folder, base_branch)) return *listed;

  if (!git::local_branch_exists(hub.project_folder, base_branch))
    return std::unexpected(git::GitFailure::failed(fmt::format("There is no branch '{}'.", base_branch)));

  std::string name = merge_worktree_name(base_branch);
  fs::path folder = hub.worktree_folder / name;
  // With "main" taken, tries "main-2", then "main-3", and so on.
  for (int n = 2; exists_at_all(folder); ++n) folder = hub.worktree_folder / fmt::format("{}-{}", name, n);
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  // Done before the add, so that the new folder does not show up as untracked in the project.
  exclude_merge_worktrees(hub);
  git::GitOutput added = git::run_git_submodule_safe({"worktree", "add", git::plain_path_string(folder), base_branch},
                                                     hub.project_folder, "make merge worktree");
  if (!added.ok) return std::unexpected(git::classify_git_failure(added));
  system::log_line("mission", fmt::format("worktree {} made for merges into '{}'", folder.string(), base_branch));
  // The callback may be unset; it is called once the worktree exists.
  if (auto trust = merge_services().trust_project_folders) trust(hub_data_folder(hub.hub_folder), folder);
  return folder;
}

std::string mission_branch_tip(const fs::path& repo, const hub::Mission& mission) {
  if (!mission.branch) return {};
  // The full ref name keeps a tag of the same name from matching. For a missing branch, -q with
  // --verify prints nothing to stdout.
  return git::first_line(git::run_git({"rev-parse", "-q", "--verify", "refs/heads/" + *mission.branch}, repo));
}

}  // namespace bm::mission
