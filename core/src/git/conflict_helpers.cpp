/*
 * Git steps and queries around conflicting merges, each run as a separate git command in the given
 * checkout or repository. With rerere switched on in the local configuration, git can reapply
 * recorded resolutions to a stopped merge, and settle_with_rerere commits that merge once no path
 * is left open. The rest gathers facts: whether a checkout is in use, which files conflict, which
 * words describe a commit range and which branch is the main one. No state is kept between calls.
 */
#include "git/conflict_helpers.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

#include "git/command.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/runner.h"
#include "system/log.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTag = "work-branch";

// With skip_first the first line is dropped even when it is blank, so the skip does not move on to
// the second one.
std::vector<std::string> nonempty_lines(std::string_view text, bool skip_first = false) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  bool first = true;
  for (std::string line; std::getline(in, line);) {
    if (first && skip_first) {
      first = false;
      continue;
    }
    first = false;
    auto trimmed = trim_text(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  return lines;
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

void ensure_rerere_enabled(const fs::path& repo) {
  for (std::string key : {"rerere.enabled", "rerere.autoUpdate"}) {
    // Only the repository's own value is looked at, so a global "true" still leads to a local
    // write. The text is compared literally: a local "yes" is rewritten to "true".
    auto current = run_git({"config", "--local", "--get", key}, repo);
    if (current.ok && first_line(current) == "true") continue;
    auto set = run_git({"config", "--local", key, "true"}, repo);
    if (!set.ok)
      system::log_line(kTag, fmt::format("could not set {}={} in {}: {}", key, "true", plain_path_string(repo),
                                         trim_text(set.stderr_text)));
  }
}

bool checkout_busy(const fs::path& checkout) {
  auto status = run_git({"status", "--porcelain"}, checkout);
  for (const char* name : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "rebase-apply"}) {
    // Git is asked for the place because in a linked worktree .git is a file and these names live
    // in that worktree's own git folder.
    auto answer = first_line(run_git({"rev-parse", "--git-path", name}, checkout));
    if (answer.empty()) continue;
    std::error_code ec;
    if (fs::exists(checkout / answer, ec)) return true;  // an absolute answer replaces the folder
  }
  return !status.ok || !trim_text(status.stdout_text).empty();
}

std::vector<std::string> unmerged_files(const fs::path& checkout) {
  auto out = run_git({"diff", "--name-only", "--diff-filter=U"}, checkout);
  return nonempty_lines(out.stdout_text);
}

std::vector<std::string> merge_tree_conflicts(std::string_view merge_tree_stdout) {
  // The first line of that output is the id of the written tree. Each later line that is not blank
  // is taken as a file name, so git's informational messages must not be in the text.
  return nonempty_lines(merge_tree_stdout, true);
}

bool settle_with_rerere(const fs::path& checkout, const std::string& message, size_t expected_files,
                        std::string_view merge_stdout) {
  // Both checks come before the commit: no path may be unmerged in the index, and rerere itself
  // must report nothing remaining. A failed "rerere remaining" counts as unresolved, and the merge
  // stays stopped.
  if (!unmerged_files(checkout).empty()) return false;
  auto remaining = run_git({"rerere", "remaining"}, checkout);
  if (!remaining.ok || !trim_text(remaining.stdout_text).empty()) return false;
  if (!run_git_timed_logged({"commit", "--no-edit", "-m", message}, checkout, kTag, git_time_limit()).ok) return false;
  size_t count = 0;
  std::istringstream in{std::string(merge_stdout)};
  for (std::string line; std::getline(in, line);)
    if (line.find("Resolved '") != std::string::npos && line.find("using previous resolution") != std::string::npos)
      ++count;
  // The count serves the log line only. When git's messages name no reused resolution,
  // expected_files stands in, and 0 becomes 1.
  if (count == 0) count = expected_files == 0 ? 1 : expected_files;
  system::log_line(kTag, fmt::format("rerere settled {} file(s)", count));
  return true;
}

std::vector<std::string> ticket_keys_in(std::string_view text) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < text.size(); ++i) {
    // A key starts only at a capital with no letter or digit before it, so "xAB-12" yields
    // nothing: A follows x, and B follows A.
    if (!(text[i] >= 'A' && text[i] <= 'Z') || (i > 0 && is_ascii_alnum(text[i - 1]))) continue;
    size_t j = i;
    while (j < text.size() && text[j] >= 'A' && text[j] <= 'Z') ++j;
    if (j - i < 2 || j >= text.size() || text[j] != '-') continue;
    size_t k = j + 1;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    // At least one digit is needed and no letter or digit may follow: neither "AB-" nor "AB-12c"
    // is a key.
    if (k == j + 1 || (k < text.size() && is_ascii_alnum(text[k]))) continue;
    std::string key(text.substr(i, k - i));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    // The loop's increment then lands just past the key: in "AB-12 CD-3" k is 5, i becomes 4, and
    // the scan goes on at 5.
    i = k - 1;
  }
  return keys;
}

std::string describe_commits(const fs::path& repo, const std::string& from, const std::string& to,
                             const std::vector<std::string>& paths) {
  // The search widens while it finds nothing: ten commits of the range that touch the paths, then
  // five of the range whatever they touch, then the commit `to` alone, which covers an empty
  // range.
  const auto range = fmt::format("{}..{}", from, to);
  Args args = {"log", "--format=%h %s", "-n", "10", range};
  if (!paths.empty()) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto out = run_git(args, repo).stdout_text;
  if (trim_text(out).empty()) out = run_git({"log", "--format=%h %s", "-n", "5", range}, repo).stdout_text;
  if (trim_text(out).empty()) out = run_git({"log", "--format=%h %s", "-n", "1", to}, repo).stdout_text;
  auto keys = ticket_keys_in(out);
  if (!keys.empty()) return keys.size() == 1 ? keys[0] : keys[0] + ", " + keys[1];
  // The format puts the abbreviated id first, so the first word is the id of the first commit
  // listed. If git printed nothing at all, the first eight characters of `to` are used.
  std::istringstream first{first_line(out)};
  if (std::string word; first >> word) return word;
  return to.substr(0, 8);
}

std::string main_branch_name(const fs::path& repo) {
  if (auto name = env_nonempty("MAIN_BRANCH")) return trim_text(*name);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kProbes = {{
      {"refs/heads/main", "main"},
      {"refs/remotes/origin/main", "main"},
      {"refs/heads/master", "master"},
      {"refs/remotes/origin/master", "master"},
  }};
  // The order decides when several refs exist: origin/main wins over a local master. The
  // "^{commit}" suffix makes a ref that does not lead to a commit fail the probe.
  for (auto [ref, name] : kProbes)
    if (run_git({"rev-parse", "-q", "--verify", std::string(ref) + "^{commit}"}, repo).ok) return std::string(name);
  auto head = first_line(run_git({"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"}, repo));
  if (head.starts_with("origin/")) return head.substr(7);
  return "main";
}

}  // namespace bm::git
