/*
 * Picks the folder in which the steps of a workflow run work. When the project has a branch
 * checked out and runs target its work branch, that branch is refreshed first, and a failure there
 * stops the run. After that the choice falls to the project folder, to a worktree that already has
 * the target branch, or to a new one under the worktrees root. Problems in this later part are not
 * errors: the run falls back to the project folder.
 */
#include "bot/hq/run_worktree.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "agent/trust_stores.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/protected_checkouts.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "hub/hub_paths.h"
#include "merge/work_branch_refresh.h"
#include "system/json_writer.h"
#include "system/lenient_path.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

void log(const std::string& line) { system::log_line("workflow", line); }

// Empty on a detached HEAD, where symbolic-ref fails; callers take that as having no branch.
std::string current_branch(const fs::path& project) {
  auto head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, project);
  return head.ok ? git::first_line(head) : std::string();
}

// The result is the error text, so an empty optional means that the refresh succeeded.
std::optional<std::string> refresh_protected_work_branch(const fs::path& hub, const fs::path& project,
                                                         const std::string& branch) {
  auto refreshed = merge::refresh_work_branch(hub, project, branch, false, merge::RefreshMode::BeforeNewWork);
  if (refreshed) return std::nullopt;
  return fmt::format("refresh of '{}' in {} failed: {}", branch, project.string(), refreshed.error());
}

// The shell text a step runs: a shell step's command, an agent step's check.
std::string_view shell_text(const workflow::Step& step) {
  if (step.kind == "shell" && step.command) return *step.command;
  if (step.kind == "agent" && step.unless) return *step.unless;
  return {};
}

// Each end is stripped on its own without matching the quotes, so both "dev" in double quotes and
// 'dev in an open single quote give dev.
std::string_view unquoted(std::string_view word) {
  while (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.remove_suffix(1);
  return word;
}

// Looks on each line for three neighbouring words, git, then checkout or switch, then the branch.
// "cd app && git checkout 'dev'" matches dev; in "git checkout -b dev" the third word is -b, so it
// does not.
bool step_switches_to(const std::vector<workflow::Step>& steps, std::string_view branch) {
  for (const auto& step : steps) {
    std::istringstream lines{std::string(shell_text(step))};
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream split(line);
      std::vector<std::string> words;
      for (std::string word; split >> word;) words.push_back(word);
      // Written as i + 2 < size because size() - 2 would wrap around for a line of fewer than two
      // words.
      for (std::size_t i = 0; i + 2 < words.size(); ++i)
        if (words[i] == "git" && (words[i + 1] == "checkout" || words[i + 1] == "switch") &&
            unquoted(words[i + 2]) == branch)
          return true;
    }
  }
  return false;
}

// The worktree that has the branch checked out and still exists.
std::optional<fs::path> worktree_of(const fs::path& project, const std::string& branch) {
  // The porcelain form prints one block per worktree, its path before its branch, with a blank
  // line after each block. The path is therefore remembered until the branch line and dropped at
  // the blank line. A detached worktree has no branch line and never matches.
  auto listed = git::run_git({"worktree", "list", "--porcelain"}, project);
  if (!listed.ok) return std::nullopt;
  std::istringstream lines(listed.stdout_text);
  std::optional<std::string> path;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      path.reset();
    } else if (line.starts_with("worktree ")) {
      path = std::string(system::trim(std::string_view(line).substr(9)));
    } else if (line.starts_with("branch ") && path &&
               system::trim(std::string_view(line).substr(7)) == "refs/heads/" + branch) {
      // Git goes on listing a worktree whose folder was deleted by hand, so such an entry is
      // passed over.
      std::error_code ec;
      if (fs::is_directory(*path, ec)) return fs::path(*path);
    }
  }
  return std::nullopt;
}

// The name becomes a git argument and part of a folder name. A leading dash could be read as an
// option, and control characters would end up in paths.
bool unsafe_branch_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed, in which case bytes such as 0xC2 would be negative and the
    // comparisons below would go wrong.
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F arrive as 0xC2 0x80..0x9F.
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> workflow_target_branch(const fs::path& project, const std::optional<fs::path>& hub) {
  std::optional<std::string> stored;
  if (hub) {
    std::ifstream in(*hub / hub::kTargetFile, std::ios::binary);
    if (in) {
      std::ostringstream read;
      read << in.rdbuf();
      stored = git::trim_text(read.str());
    }
  }
  std::string target;
  // A file holding "dev" gives dev even if no such branch exists, which prepare_run_worktree
  // checks later. With "-" and feature/x checked out the result is feature/x.
  if (!stored || git::is_main_branch(*stored))
    target = git::project_work_branch(project);
  else if (*stored == "-")
    target = current_branch(project);
  else
    target = *stored;
  // Needed after all three cases: "-" gives an empty name on a detached HEAD and may give a main
  // branch.
  if (target.empty() || git::is_main_branch(target)) return std::nullopt;
  return target;
}

std::expected<fs::path, std::string> prepare_run_worktree(const fs::path& data, const fs::path& project,
                                                          const fs::path& hub, const std::vector<workflow::Step>& steps) {
  if (!current_branch(project).empty()) {
    auto target = workflow_target_branch(project, hub);
    // A target other than the work branch is left as it is; only the work branch is refreshed.
    if (target && *target == git::project_work_branch(project))
      if (auto failed = refresh_protected_work_branch(hub, project, *target)) return std::unexpected(*failed);
  }
  if (!git::main_guard_dir(project, hub.string())) return project;

  auto shown = git::run_git({"branch", "--show-current"}, project);
  std::string checked_out = shown.ok ? git::first_line(shown) : std::string();
  // Git refuses to check out a branch that another worktree has checked out. A step that switches
  // to the project folder's own branch would fail in a separate worktree, so such runs stay in the
  // project folder.
  if (!checked_out.empty() && step_switches_to(steps, checked_out)) {
    log(fmt::format("runs of {} start in the project folder: a step switches to '{}'", project.string(), checked_out));
    return project;
  }
  auto target = workflow_target_branch(project, hub);
  if (!target) return project;
  // For the same reason a second worktree of the target could not be added. The list includes the
  // main checkout, so this may well be the project folder itself.
  if (auto existing = worktree_of(project, *target)) {
    log(fmt::format("runs of {} start in {}, the worktree of '{}'", project.string(), existing->string(), *target));
    return *existing;
  }
  // Without this check "worktree add" could create the branch from a remote one of the same name.
  // The prune that follows drops entries of deleted folders, which would otherwise still claim the
  // branch.
  if (!git::local_branch_exists(project, *target)) {
    log(fmt::format("runs of {} start in the project folder: there is no branch '{}'", project.string(), *target));
    return project;
  }
  (void)git::run_git({"worktree", "prune"}, project);
  if (unsafe_branch_name(*target)) {
    // Logged as JSON text so that control characters in the name appear escaped.
    log(fmt::format("refused unsafe branch name for worktree: {}", system::json_text(Json(*target))));
    return project;
  }
  const fs::path name = project.filename();
  // A path that ends in a slash, such as "/srv/app/", has no file name and so gives no folder name
  // to work with.
  if (name.empty()) return project;
  // Slashes become dashes to get one folder instead of nested ones. "feature/login" and
  // "feature-login" thus share a slug, and the second to come gets "feature-login-2".
  std::string slug = *target;
  for (auto& c : slug)
    if (c == '/') c = '-';
  const fs::path parent = system::worktrees_root(data) / name;
  fs::path candidate = parent / slug;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as taken.
  for (int suffix = 2; fs::exists(fs::symlink_status(candidate, ec)); ++suffix)
    candidate = parent / fmt::format("{}-{}", slug, suffix);
  fs::create_directories(parent, ec);
  auto added = git::run_git_logged({"worktree", "add", "-q", "--", candidate.string(), *target}, project, "workflow");
  if (!added.ok) {
    log(fmt::format("runs of {} start in the project folder: no worktree for '{}' at {}: {}", project.string(), *target,
                    candidate.string(), git::trim_text(added.stderr_text)));
    return project;
  }
  fs::path made = fs::canonical(candidate, ec);
  made = ec ? candidate : system::strip_verbatim_prefix(made);
  (void)agent::trust_folder_for_agents(data, {made});
  log(fmt::format("made the worktree {} on '{}' for the runs of {}", made.string(), *target, project.string()));
  return made;
}

}  // namespace bm::bot
