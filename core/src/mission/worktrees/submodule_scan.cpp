/*
 * Collects what has changed inside a worktree's submodules and cleans it up in two ways. The scan
 * asks git for the submodules, then reads the status of several at once on threads and joins the
 * results in git's order. The restore scans, resets and scans again to confirm the outcome, while
 * the clean before a retry removes untracked files and hands back the other changes. Neither runs
 * a cleaning command when the scan is empty.
 */
#include "mission/worktrees/submodule_scan.h"

#include <fmt/format.h>

#include <sstream>
#include <thread>

#include "git/output.h"
#include "git/runner.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

std::vector<SubmoduleChange> scan_path(const fs::path& worktree, const std::string& path) {
  std::vector<SubmoduleChange> entries;
  auto status = git::run_git({"status", "--porcelain", "--untracked-files=all"}, worktree / path);
  for (const auto& line : system::lines_of(status.stdout_text))
    if (!system::trim(line).empty()) entries.push_back(fmt::format("{}/{}", path, line));
  return entries;
}

std::string listed(const std::vector<SubmoduleChange>& changes) {
  std::string out = "[";
  for (std::size_t i = 0; i < changes.size(); ++i) out += (i ? ", \"" : "\"") + changes[i] + "\"";
  return out + "]";
}

std::string joined(const std::vector<SubmoduleChange>& changes) { return git::join_texts(changes, ", "); }

}  // namespace

std::vector<SubmoduleChange> submodule_status_scan(const fs::path& worktree) {
  std::error_code error;
  if (!fs::is_regular_file(worktree / ".gitmodules", error)) return {};
  auto status = git::run_git({"submodule", "status", "--recursive"}, worktree);
  std::vector<SubmoduleChange> notes;
  std::vector<std::string> paths;
  for (const auto& line : system::lines_of(status.stdout_text)) {
    if (line.size() < 2) continue;
    char state = line[0];
    std::istringstream fields(line.substr(1));
    std::string commit, path;
    if (!(fields >> commit >> path)) continue;
    // A leading "-" marks a submodule that is not initialised, so there is no checkout to scan.
    if (state == '-') continue;
    // A "+" means the checked-out commit differs from the recorded one and "U" a merge conflict;
    // both are noted and still scanned for file changes.
    if (state == '+' || state == 'U') notes.push_back(fmt::format("{}: moved off {}", path, commit));
    paths.push_back(path);
  }
  // Sized before the threads start, so every thread writes its own element without a lock and
  // nothing is reallocated under them.
  std::vector<std::vector<SubmoduleChange>> found(paths.size());
  if (paths.size() == 1) {
    found[0] = scan_path(worktree, paths[0]);
  } else {
    // Leaving this block destroys the jthreads, which joins them, so found is complete before it
    // is read below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      try {
        threads.emplace_back([&, i] {
          try {
            found[i] = scan_path(worktree, paths[i]);
          } catch (...) {
            found[i].clear();  // a scan that ends abnormally adds nothing
          }
        });
      } catch (const std::system_error&) {
        // When the system cannot start another thread, this path is scanned on the calling one.
        found[i] = scan_path(worktree, paths[i]);
      }
    }
  }
  for (auto& entries : found) notes.insert(notes.end(), entries.begin(), entries.end());
  return notes;
}

void restore_submodules(std::int64_t mission_id, const fs::path& worktree) {
  auto changes = submodule_status_scan(worktree);
  if (changes.empty()) return;
  for (const auto& change : changes)
    system::log_line("adversary",
                     fmt::format("{} submodule left changed after grading, reset: {}", mission_id, change));
  auto update = git::run_git({"submodule", "update", "--recursive", "--force"}, worktree);
  // The doubled f lets git clean delete nested repositories too; ignored files stay, as -x is not
  // given.
  auto clean = git::run_git(
      {"submodule", "foreach", "--recursive", "--quiet", "git reset -q --hard && git clean -ffdq"}, worktree);
  // Success needs both commands to succeed and a second scan to find nothing.
  auto left = submodule_status_scan(worktree);
  if (update.ok && clean.ok && left.empty()) {
    system::log_line("adversary",
                     fmt::format("{} submodules restored: {} change(s) removed", mission_id, changes.size()));
    return;
  }
  system::log_line("adversary",
                   fmt::format("{} submodules not fully restored: update {} clean {} left {}", mission_id,
                               git::one_line(update.stderr_text), git::one_line(clean.stderr_text), listed(left)));
}

std::vector<SubmoduleChange> submodules_needing_agent(std::int64_t mission_id, const fs::path& worktree) {
  std::vector<SubmoduleChange> untracked, kept;
  for (auto& change : submodule_status_scan(worktree))
    (change.find("/?? ") != std::string::npos ? untracked : kept).push_back(std::move(change));
  if (!untracked.empty()) {
    auto clean = git::run_git({"submodule", "foreach", "--recursive", "--quiet", "git clean -ffdq"}, worktree);
    std::string note = clean.ok ? "" : fmt::format(" (clean said {})", system::trim(clean.stderr_text));
    system::log_line("mission",
                     fmt::format("{} removed {} untracked file(s) left inside submodules before its retry{}: {}",
                                 mission_id, untracked.size(), note, joined(untracked)));
  }
  if (!kept.empty())
    system::log_line("mission", fmt::format("{} has changes inside submodules only its agent can settle: {}",
                                            mission_id, joined(kept)));
  return kept;
}

}  // namespace bm::mission
