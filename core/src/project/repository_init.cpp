/*
 * Brings a folder to the state of a git repository with a first commit and a work branch.
 * init_project_repository tests for what exists before each stage, so a second call on a finished
 * repository changes nothing. The order matters: the instruction files must be written before they
 * are staged, and the work branch needs a commit to point at. Apart from a failed git init, which
 * ends the run, failures do not stop the later stages.
 */
#include "project/repository_init.h"

#include <filesystem>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "git/command.h"
#include "git/protected.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "project/instruction_files.h"
#include "reliability/process.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

std::string path_text(const fs::path& path) { return system::utf8_lossy(path.native()); }

// The first commit carries our own name, whatever the user's git set-up says, and is
// never held up by the user's hooks or signing.
std::string initial_commit(const fs::path& folder) {
  // Returns an empty string on success, otherwise the error text.
  std::string email = kProductCommitterEmail;
  auto command = git::git_command({"-c", fmt::format("user.name={}", kProductName), "-c",
                                   fmt::format("user.email={}", email), "-c", "commit.gpgsign=false", "commit",
                                   "--no-verify", "--allow-empty", "-m", "Initial commit"},
                                  folder);
  // Git prefers these variables to user.name and user.email, so values inherited from the
  // environment would otherwise win over the -c options.
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) command.env_set.emplace_back(name, kProductName);
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) command.env_set.emplace_back(name, email);
  auto ran = reliability::wait_with_timeout(command, git::git_time_limit(), false);
  if (!ran) return ran.error();
  if (!ran->success) {
    // Git's own message is preferred; the fixed text keeps a silent failure from looking like the
    // empty success result.
    std::string detail(system::trim(ran->stderr_bytes));
    return detail.empty() ? std::string("git commit failed") : detail;
  }
  return {};
}

}  // namespace

void init_project_repository(const fs::path& folder, const fs::path& data) {
  std::string shown = path_text(folder);
  std::error_code ec;
  if (!fs::exists(folder / ".git", ec)) {
    // Going on without a repository here could make the git calls below act on one in a parent
    // folder.
    if (!git::run_git_logged({"init", "-b", "main"}, folder, "project").ok) return;
    git::run_git({"config", "core.autocrlf", "false"}, folder);
    system::log_line("project", fmt::format("initialized git repository at {}", shown));
  }
  // HEAD does not resolve in a repository without commits, whether it was just made or found that
  // way.
  if (!git::run_git({"rev-parse", "-q", "--verify", "HEAD"}, folder).ok) {
    std::string language(system::resolve_language(data).code);
    write_instruction_files(folder, language);
    std::vector<std::string> add = {"add", "--"};
    for (const char* file : {"AGENTS.md", "CLAUDE.md", "MEMORY.md"})
      if (fs::is_regular_file(folder / file, ec)) add.emplace_back(file);
    // The list starts with "add" and "--", so more than two entries means at least one file was
    // found. With none, --allow-empty still lets the commit succeed.
    if (add.size() > 2 && !git::run_git(add, folder).ok)
      system::log_line("project", fmt::format("could not stage project instruction files in {}", shown));
    std::string failure = initial_commit(folder);
    if (failure.empty())
      system::log_line("project", fmt::format("created initial commit in {}", shown));
    else
      system::log_line("project", fmt::format("initial commit skipped in {}: {}", shown, failure));
  }
  std::string branch = git::project_work_branch(folder);
  // --no-track keeps git from setting an upstream for the branch, whatever the user's
  // configuration says.
  if (!branch.empty() && !git::local_branch_exists(folder, branch) &&
      !git::run_git({"branch", "--no-track", branch}, folder).ok)
    system::log_line("project", fmt::format("could not create default work branch '{}' in {}", branch, shown));
}

}  // namespace bm::project
