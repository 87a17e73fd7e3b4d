/*
 * Runs the git commands that commit, snapshot or inspect a checkout and turns their output into
 * plain values or an error text. commit_paths and stash_create share one pattern: the deadline is
 * fixed once from the folder's lock patience, a failure caused by a lock is tried again until
 * then, and other failures end the call at once. has_changes and current_branch ask git a single
 * time.
 */
#include "git/checkout_ops.h"

#include <fmt/format.h>

#include <thread>

#include "git/locks.h"
#include "git/runner.h"
#include "system/log.h"

namespace bm::git {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

[[nodiscard]] std::expected<void, std::string> commit_paths(const std::vector<std::string>& paths, const std::string& message,
                                              const std::filesystem::path& dir) {
  Args args{"commit", "--quiet", "--only", "-m", message, "--"};
  // The literal prefix switches off wildcards, so a path such as "a*.txt" names just that file.
  for (const auto& path : paths) args.push_back(":(literal)" + path);
  Deadline deadline = Clock::now() + lock_patience(dir);
  for (;;) {
    // Waiting first avoids a commit bound to fail, but another process can take the lock before
    // git does, so the result is checked for a lock error too.
    if (auto lock = index_lock_path(dir)) {
      if (auto waited = wait_for_lock(*lock, dir, "commit", deadline); !waited) return std::unexpected(waited.error());
    }
    GitOutput output = run_git_timed(args, dir, git_time_limit());
    if (output.ok) {
      system::log_line("git", fmt::format("committed {} {} in {}: {}", paths.size(),
                                          paths.size() == 1 ? "file" : "files", dir.string(), join_texts(paths, ", ")));
      return {};
    }
    if (!is_git_lock_error(output) || Clock::now() >= deadline) {
      return std::unexpected(output.stderr_text.empty() ? output.stdout_text : output.stderr_text);
    }
    system::log_line(
        "git", fmt::format("commit in {} hit a lock and tries again: {}", dir.string(), one_line(output.stderr_text)));
    auto left = deadline - Clock::now();
    if (left > Clock::duration::zero()) {
      // Pauses 200 ms or whatever is left, so with 50 ms to go it sleeps 50 ms.
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(200)));
    }
  }
}

std::string stash_create(const std::filesystem::path& dir) {
  Deadline deadline = Clock::now() + lock_patience(dir);
  GitOutput output = run_git_timed({"stash", "create"}, dir, git_time_limit());
  bool logged = false;
  for (;;) {
    if (output.ok) return first_line(output);
    if (!is_git_lock_error(output) || Clock::now() >= deadline) return {};
    if (!logged) {
      system::log_line("git", fmt::format("stash create in {} hit a lock and tries again: {}", dir.string(),
                                          one_line(output.stderr_text)));
      logged = true;
    }
    // The lock named in git's message comes first, since it need not be the index lock.
    auto lock = lock_path_from_output(output);
    if (!lock) lock = index_lock_path(dir);
    if (lock && !wait_for_lock(*lock, dir, "stash", deadline)) return {};
    output = run_git_timed({"stash", "create"}, dir, git_time_limit());
  }
}

[[nodiscard]] std::expected<bool, std::string> has_changes(const std::filesystem::path& dir, std::chrono::nanoseconds limit) {
  GitOutput output = run_git_timed({"status", "--porcelain"}, dir, limit);
  if (output.ok) return !trim_text(output.stdout_text).empty();
  // The timeout is recognised by this wording alone, so it must match the text that reports it.
  if (output.stderr_text.find(" timed out after ") != std::string::npos) return std::unexpected(output.stderr_text);
  return false;
}

std::string current_branch(const std::filesystem::path& dir) {
  GitOutput output = run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, dir);
  return output.ok ? first_line(output) : std::string();
}

}  // namespace bm::git
