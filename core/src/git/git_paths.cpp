/*
 * Judges paths by their text. The containment checks bring both sides to one spelling through
 * normalize_path_text and then compare prefixes. The state checks expect a path relative to a git
 * folder, drop scratch files first, split the rest into names and match these against short lists,
 * so a change that matches nothing counts as bookkeeping.
 */
#include "git/git_paths.h"

#include <array>
#include <optional>

#include "git/output.h"
#include "reliability/file_checks.h"

namespace bm::git {

std::string normalize_path_text(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // macOS reaches these folders under two spellings; "/private/tmp/x" becomes "/tmp/x" here, so
  // both compare equal.
  if (out.size() >= 12 && (out.starts_with("/private/tmp") || out.starts_with("/private/var"))) out.erase(0, 8);
  return out;
}

bool path_text_within(std::string_view path, std::string_view base) {
  std::string p = normalize_path_text(path);
  std::string b = normalize_path_text(base);
  // The "/" required after the base keeps "/a/bc" from counting as inside "/a/b".
  return p == b || (p.size() > b.size() && p.starts_with(b) && p[b.size()] == '/');
}

bool is_git_internal_path(const std::filesystem::path& path, const std::optional<std::filesystem::path>& git_dir) {
  std::string p = plain_path_string(path);
  if (git_dir && path_text_within(p, plain_path_string(*git_dir))) return true;
  return normalize_path_text(p).find("/.git/") != std::string::npos;
}

std::vector<std::string> normal_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    std::string text = text_from_bytes(part.native());
    if (text.empty() || text == "." || text == "..") continue;
    parts.push_back(std::move(text));
  }
  return parts;
}

bool is_git_state_path(const std::vector<std::string>& components) {
  size_t start = 0;
  while (start < components.size() && components[start] == "worktrees") {
    // The folder of a worktree is state itself. A deeper path is judged as if it lay in a git
    // folder of its own: "worktrees/a/HEAD" skips two names and is judged as "HEAD".
    if (components.size() - start < 3) return true;
    start += 2;
  }
  size_t n = components.size() - start;
  if (n == 0) return false;
  const std::string& first = components[start];
  if (first == "refs") {
    if (n < 2) return false;
    const std::string& second = components[start + 1];
    return second == "heads" || second == "remotes" || second == "stash";
  }
  if (first == "logs" || first == "info" || first == "hooks" || first == "objects") return false;
  // The names below count only directly in the git folder, so "x/HEAD" is no state change.
  if (n != 1) return false;
  static constexpr std::array<std::string_view, 10> kState = {
      "HEAD",        "index",       "config",      "gitdir",           "MERGE_HEAD",
      "packed-refs", "REBASE_HEAD", "REVERT_HEAD", "CHERRY_PICK_HEAD", "brindlemor-pool-idle"};
  for (auto name : kState) {
    if (first == name) return true;
  }
  return false;
}

bool is_git_state_change(const std::filesystem::path& path_in_git_dir) {
  if (reliability::is_scratch_file_name(path_in_git_dir)) return false;
  return is_git_state_path(normal_components(path_in_git_dir));
}

}  // namespace bm::git
