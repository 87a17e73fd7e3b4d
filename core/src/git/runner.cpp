/*
 * Runs git commands and turns each result, a failed start or a timeout included, into a GitOutput.
 * The run_git functions meet in run, which tries the in-process reader, then the shared status
 * flight, and starts a child only when neither answers. The spawn functions start a child at once
 * and return decoded text with stderr trimmed. The logged variants add one log line when ok is
 * false and pass the output on unchanged.
 */
#include "git/runner.h"

#include <fmt/format.h>
#include <optional>

#include "git/locks.h"
#include "git/reader_entry.h"
#include "git/status_flight.h"
#include "system/log.h"

namespace bm::git {
namespace {

GitOutput start_failure(const Args& args, const std::filesystem::path& dir, const std::string& error) {
  system::log_line(
      "git", fmt::format("could not start git {} in {}: {}", args.empty() ? "" : args.front(), dir.string(), error));
  return failed_output(fmt::format("git could not be started: {}", error));
}

GitOutput converted(const reliability::WaitOutcome& outcome) {
  return GitOutput{text_from_bytes(outcome.stdout_bytes), trim_text(text_from_bytes(outcome.stderr_bytes)),
                   outcome.success};
}

// Keeps the fraction, so 1500 ms is logged as 1.5s.
double seconds_of(std::chrono::nanoseconds limit) { return std::chrono::duration<double>(limit).count(); }

void log_failure(const GitOutput& output, const Args& args, const std::filesystem::path& dir, std::string_view tag) {
  if (output.ok) return;
  system::log_line(
      tag, fmt::format("git {} failed in {}: {}", join_texts(args, " "), dir.string(), one_line(output.stderr_text)));
}

GitOutput run(const Args& args, const std::filesystem::path& dir, std::optional<std::chrono::nanoseconds> limit) {
  // An in-process answer returns before a ticket is taken, so it is not handed to
  // remember_worktree_list.
  if (auto answer = read_git_in_process(args, dir)) return *answer;
  auto ticket = worktree_list_ticket(args, dir);
  std::optional<GitOutput> output = git_status_flight(args, dir, limit);
  // Reached only when the status flight left the command alone; without a limit the wait for the
  // child is unbounded.
  if (!output) output = limit ? spawn_git_timed(args, dir, *limit) : spawn_git(args, dir);
  if (ticket) remember_worktree_list(*ticket, *output);
  return *output;
}

}  // namespace

GitOutput spawn_git(const Args& args, const std::filesystem::path& dir) {
  auto outcome = reliability::run_to_end(git_command(args, dir));
  if (!outcome) return start_failure(args, dir, outcome.error());
  return converted(*outcome);
}

GitOutput spawn_git_timed(const Args& args, const std::filesystem::path& dir, std::chrono::nanoseconds limit) {
  auto outcome = reliability::wait_with_timeout(git_command(args, dir), limit, true);
  if (!outcome) return start_failure(args, dir, outcome.error());
  if (!outcome->timed_out) return converted(*outcome);

  system::log_line("git", fmt::format("git {} in {} timed out after {:.1f}s; terminated process group",
                                      join_texts(args, " "), dir.string(), seconds_of(limit)));
  // A killed git leaves its index lock behind; nobody else may be waiting on it.
  if (auto lock = index_lock_path(dir); lock && is_lock_present(*lock)) sweep_stale_lock(*lock, dir);
  // Whatever the killed child had printed is kept: its stdout stays as it is and its stderr
  // follows the timeout message, as in "git fetch timed out after 1.5s: some text".
  GitOutput output = converted(*outcome);
  std::string message =
      fmt::format("git {} timed out after {:.1f}s", args.empty() ? "" : args.front(), seconds_of(limit));
  if (!output.stderr_text.empty()) message += ": " + output.stderr_text;
  output.stderr_text = std::move(message);
  // Set whatever the child's own outcome was, so that a timeout always reads as a failure.
  output.ok = false;
  return output;
}

GitOutput run_git(const Args& args, const std::filesystem::path& dir) { return run(args, dir, std::nullopt); }

GitOutput run_git_timed(const Args& args, const std::filesystem::path& dir, std::chrono::nanoseconds limit) {
  return run(args, dir, limit);
}

GitOutput run_git_logged(const Args& args, const std::filesystem::path& dir, std::string_view tag) {
  GitOutput output = run_git(args, dir);
  log_failure(output, args, dir, tag);
  return output;
}

GitOutput run_git_timed_logged(const Args& args, const std::filesystem::path& dir, std::string_view tag,
                               std::chrono::nanoseconds limit) {
  GitOutput output = run_git_timed(args, dir, limit);
  log_failure(output, args, dir, tag);
  return output;
}

}  // namespace bm::git
