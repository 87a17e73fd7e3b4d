/*
 * Answers from local git data whether origin's main branch would clash with HEAD and whether
 * recorded conflict resolutions exist; a git failure reads as no.
 */
#include "git/clash_probes.h"

#include <optional>

#include "git/conflict_helpers.h"
#include "git/output.h"
#include "git/runner.h"

namespace bm::git {
namespace fs = std::filesystem;

std::optional<std::pair<std::string, std::vector<std::string>>> predict_main_clash(const fs::path& repo) {
  auto main = main_branch_name(repo);
  auto origin = "refs/remotes/origin/" + main;
  if (!run_git({"rev-parse", "-q", "--verify", origin + "^{commit}"}, repo).ok) return std::nullopt;
  // If either side contains the other there is nothing to merge or just a fast-forward, so no
  // conflict is possible.
  if (run_git({"merge-base", "--is-ancestor", origin, "HEAD"}, repo).ok) return std::nullopt;
  if (run_git({"merge-base", "--is-ancestor", "HEAD", origin}, repo).ok) return std::nullopt;
  auto merged = run_git({"merge-tree", "--write-tree", "--name-only", "--no-messages", origin, "HEAD"}, repo);
  // A failure for other reasons than conflicts also lands here; without paths it counts as no
  // clash.
  if (merged.ok) return std::nullopt;
  auto paths = merge_tree_conflicts(merged.stdout_text);
  if (paths.empty()) return std::nullopt;
  return std::pair{main, paths};
}

bool rerere_has_records(const fs::path& repo) {
  auto common = run_git({"rev-parse", "--git-common-dir"}, repo);
  if (!common.ok) return false;
  auto line = first_line(common);
  // Git may print this folder relative to the one it ran in.
  fs::path cache = line.starts_with("/") ? fs::path(line) / "rr-cache" : repo / line / "rr-cache";
  std::error_code ec;
  fs::directory_iterator it(cache, ec);
  return !ec && it != fs::directory_iterator();
}

std::string short_hash(std::string_view id) { return std::string(id.substr(0, 8)); }

}  // namespace bm::git
