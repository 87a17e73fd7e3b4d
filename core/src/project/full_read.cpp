/*
 * Takes a place of the scan gate, runs git status and then git rev-list in the worktree, and turns
 * their output into the counts for the sidebar. The place is released before parsing and storing,
 * so it covers the git runs alone. The result is stored with its start time and signature, and a
 * worktree with a git folder is then queued for an untracked count. A busy gate or a failed status
 * returns earlier with known counts and stores nothing new.
 */
#include "project/full_read.h"

#include <fmt/format.h>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "project/scan_gate.h"
#include "project/sidebar_clock.h"
#include "project/untracked_count.h"
#include "system/log.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kGitLimit{8};

// What is known of the worktree without git: the last counts kept for it, or none.
WorktreeState known_state(const WorktreeReadRequest& request) {
  const WorktreeProbe& probe = request.probe;
  WorktreeState state{probe.path, probe.mission_base, probe.target, 0, 0, 0};
  // Without a kept state the zeros above are the answer, even when the cache holds counts.
  if (!request.kept_state) return state;
  if (auto last = cached_worktree_state(probe.path)) {
    // Only the counts come from the cache; path, base and target stay those of the probe.
    state.changed = last->changed;
    state.ahead = last->ahead;
    state.behind = last->behind;
    return state;
  }
  return *request.kept_state;
}

}  // namespace

StatusCounts count_status_entries(std::string_view porcelain) {
  StatusCounts counts{0, 0};
  std::size_t at = 0;
  while (at < porcelain.size()) {
    std::size_t end = porcelain.find('\0', at);
    if (end == std::string_view::npos) end = porcelain.size();
    std::string_view entry = porcelain.substr(at, end - at);
    at = end + 1;
    // Two status letters and a space come before the path, so this also keeps entry[1] below in
    // range.
    if (entry.size() < 3) continue;
    if (entry.starts_with("??")) {
      ++*counts.untracked;
    } else if (!entry.starts_with("!!")) {
      ++counts.tracked;
      // A rename or copy carries its old name as one more field.
      if (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C') {
        // The old name has no status letters and would be miscounted: in "R  new", "old", " M x"
        // the field "old" is skipped and tracked ends at 2.
        std::size_t skip = porcelain.find('\0', at);
        at = skip == std::string_view::npos ? porcelain.size() : skip + 1;
      }
    }
  }
  return counts;
}

WorktreeState read_worktree_state_full(const fs::path& project_folder, std::size_t scan_limit,
                                       const WorktreeReadRequest& request) {
  const WorktreeProbe& probe = request.probe;
  SteadyTime start = sidebar_now();
  auto place = acquire_scan_gate(scan_limit);
  if (!place) {
    system::log_line("sidebar",
                     fmt::format("state scan gate busy for {}ms at {}; {}", scan_gate_wait().count(), probe.path,
                                 request.kept_state ? "kept the last counts" : "showing base and target only"));
    return known_state(request);
  }
  git::GitOutput status =
      git::run_git_timed({"--no-optional-locks", "status", "--porcelain=v1", "-z", "--untracked-files=no"}, probe.path, kGitLimit);
  if (!status.ok) {
    place->release();
    system::log_line("sidebar",
                     fmt::format("status of {} could not be read: {}", probe.path, git::one_line(status.stderr_text)));
    return known_state(request);
  }
  // With three dots, the left side counts commits only the base or upstream has, the right side
  // those only HEAD has.
  std::string range = probe.against_upstream ? "@{upstream}...HEAD" : probe.base + "...HEAD";
  git::GitOutput count = git::run_git_timed(
      {"--no-optional-locks", "rev-list", "--left-right", "--count", "--end-of-options", range}, probe.path, kGitLimit);
  place->release();

  // Untracked files are counted afterwards by the untracked workers; until then the badge
  // keeps the last count they made.
  StatusCounts files = count_status_entries(status.stdout_text);
  // Status ran with untracked files off, so the zero counted here means unknown, not none.
  files.untracked = std::nullopt;
  if (auto kept = kept_status_counts(probe.path)) files.untracked = kept->untracked;
  std::optional<CommitCounts> counts;
  if (count.ok) counts = parse_left_right_counts(count.stdout_text);
  // A failed or unreadable count shows as 0 ahead and 0 behind, but is not remembered under the
  // comparison key.
  if (counts && probe.comparison_key) remember_commit_counts(*probe.comparison_key, *counts);
  CommitCounts shown = counts.value_or(CommitCounts{});
  WorktreeState state{probe.path,  probe.mission_base, probe.target, files.tracked + files.untracked.value_or(0),
                      shown.ahead, shown.behind};
  WorktreeSignature signature = signature_of(probe);
  store_worktree_state(probe.path, signature, state, files.tracked, files.untracked, start, request.change_number);
  if (probe.has_git_folder)
    queue_untracked_count({probe.path, signature, start, probe.against_upstream, project_folder});
  return state;
}

}  // namespace bm::project
