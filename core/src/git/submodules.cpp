/*
 * Checks out a worktree's submodules and removes checkouts whose git folder is unusable, so that
 * git can make them again. init_slot_submodules repairs before the update, because a broken
 * leftover would make it fail, and again after a failed update. The repair takes its paths from
 * .gitmodules, which is repository content, so each path is checked against the worktree's real
 * location before anything is deleted.
 */
#include "git/submodules.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "git/runner.h"
#include "system/log.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code ec;
  auto real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// The comparison is by text alone, so both paths must already be resolved. Inside "/a", "/a/b"
// gives "b" and passes, while "/a" gives "." and "/ab" gives "../ab", and both are refused.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool inside_or_same(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

bool is_regular_file_following(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A .gitmodules path that stays inside the worktree (real path given).
std::optional<fs::path> checked_submodule_path(const std::string& line, const fs::path& real_worktree) {
  // A line is the key, a space and the value, as in "submodule.x.path libs/x".
  size_t space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  std::string path = trim_text(std::string_view(line).substr(space + 1));
  if (path.empty() || path.find('\\') != std::string::npos || path.starts_with('/')) return std::nullopt;
  fs::path rel(path);
  for (const auto& part : rel) {
    // A trailing slash yields an empty last part, so "libs/x/" is refused along with paths
    // containing "." or "..".
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  }
  fs::path full = real_worktree / rel;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(full, ec))) {
    auto real = real_path(full);
    // A link is checked (and refused) later, by its own rule; the rest must resolve inside.
    if (fs::is_symlink(fs::symlink_status(full, ec))) return rel;
    if (!real || !strictly_inside(*real, real_worktree)) return std::nullopt;
  } else {
    // A path that does not exist cannot be resolved itself, so its parent is. For a submodule at
    // the top level the parent is the worktree, hence the check that also accepts the same folder.
    auto parent = real_path(full.parent_path());
    if (!parent || !inside_or_same(*parent, real_worktree)) return std::nullopt;
  }
  return rel;
}

}  // namespace

// Only a regular .git file is read; a link or a folder gives nothing. A relative value counts from
// the checkout, so "gitdir: ../.git/modules/x" in "/w/x" names "/w/x/../.git/modules/x".
std::optional<fs::path> slot_git_dir(const fs::path& checkout) {
  fs::path dot_git = checkout / ".git";
  std::error_code ec;
  auto status = fs::symlink_status(dot_git, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  std::ifstream in(dot_git);
  std::string line;
  while (std::getline(in, line)) {
    std::string trimmed = trim_text(line);
    if (!trimmed.starts_with("gitdir:")) continue;
    std::string value = trim_text(std::string_view(trimmed).substr(7));
    if (value.empty()) return std::nullopt;
    return value.starts_with('/') ? fs::path(value) : checkout / value;
  }
  return std::nullopt;
}

size_t repair_submodules(const fs::path& worktree) {
  auto real_worktree = real_path(worktree);
  if (!real_worktree) return 0;
  // Stays empty when the git folder cannot be resolved, and then no existing submodule git folder
  // is deleted.
  std::optional<fs::path> modules;
  std::string git_dir = first_line(run_git({"rev-parse", "--path-format=absolute", "--git-dir"}, worktree));
  if (!git_dir.empty()) {
    if (auto real = real_path(git_dir)) modules = *real / "modules";
  }
  if (!is_regular_file_following(worktree / ".gitmodules")) return 0;
  // Git config exits with an error but prints nothing when no key matches, so only a failure with
  // error text is logged.
  GitOutput listed = spawn_git({"config", "-f", ".gitmodules", "--get-regexp", "^submodule\\..*\\.path$"}, worktree);
  if (!listed.ok && !listed.stderr_text.empty()) {
    system::log_line("worktree",
                     fmt::format("ignoring unreadable .gitmodules in {}: {}", worktree.string(), listed.stderr_text));
  }
  size_t removed = 0;
  std::istringstream lines(listed.stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    auto rel = checked_submodule_path(line, *real_worktree);
    if (!rel) continue;
    fs::path sub = *real_worktree / *rel;
    std::error_code ec;
    // Going on through a link would read, and perhaps delete, a checkout that lies elsewhere.
    if (fs::is_symlink(fs::symlink_status(sub, ec))) {
      system::log_line("worktree", fmt::format("refusing to repair symlinked submodule path {} in {}", rel->string(),
                                               worktree.string()));
      continue;
    }
    auto g = slot_git_dir(sub);
    if (!g) continue;
    // A HEAD file is the sign of a finished git folder, and such a submodule is left alone.
    if (is_regular_file_following(*g / "HEAD")) continue;
    auto removed_line = fmt::format("removed submodule {} of {} whose git folder {} was missing or half made",
                                    rel->string(), worktree.string(), g->string());
    // With the git folder gone, only the checkout that points to it is left to remove.
    if (!fs::exists(fs::symlink_status(*g, ec))) {
      fs::remove_all(sub, ec);
      system::log_line("worktree", removed_line);
      ++removed;
      continue;
    }
    auto real_g = real_path(*g);
    // The git folder comes from a text file and could name any place. It is deleted only when its
    // real path lies below this worktree's modules folder, never when it is that folder itself.
    if (modules && real_g && strictly_inside(*real_g, *modules)) {
      fs::remove_all(*real_g, ec);
      fs::remove_all(sub, ec);
      system::log_line("worktree", removed_line);
      ++removed;
    } else {
      system::log_line("worktree",
                       fmt::format("refusing to delete submodule gitdir {} outside worktree modules dir", g->string()));
    }
  }
  return removed;
}

[[nodiscard]] std::expected<void, std::string> init_slot_submodules(const fs::path& worktree) {
  if (!is_regular_file_following(worktree / ".gitmodules")) return {};
  repair_submodules(worktree);
  Args update{"-c", "credential.interactive=false"};
  // Settings given with -c are passed on to the git processes that submodule update starts, while
  // the superproject's local config is not read by the clones. The value is therefore repeated on
  // the command line, unless it is empty.
  GitOutput allow = spawn_git({"config", "--get", "protocol.file.allow"}, worktree);
  if (allow.ok) {
    std::string setting = "protocol.file.allow=" + trim_text(allow.stdout_text);
    if (!setting.ends_with('=')) {
      update.push_back("-c");
      update.push_back(setting);
    }
  }
  for (const char* arg : {"submodule", "update", "--init", "--recursive", "--force"}) update.emplace_back(arg);
  GitOutput updated = spawn_git(update, worktree);
  if (updated.ok) return {};
  // A failed update may leave half-made git folders behind; removing them lets the next attempt
  // start afresh.
  repair_submodules(worktree);
  system::log_line("worktree", fmt::format("could not update the submodules of {}; the checkout is kept: {}",
                                           worktree.string(), one_line(updated.stderr_text)));
  return std::unexpected(updated.stderr_text);
}

// Tries the cheap comparison by parts first, then the canonical paths, and compares plain text
// when either path cannot be resolved.
bool paths_match(const fs::path& a, const fs::path& b) {
  auto components = [](const fs::path& p) {
    std::vector<std::string> parts;
    bool first = true;
    for (const auto& part : p) {
      std::string text = part.string();
      // Empty parts come from trailing slashes, so "a/b/" equals "a/b", as does "a/./b". A leading
      // "." is kept, so "./a" and "a" differ at this stage.
      if (text.empty() || (!first && text == ".")) continue;
      parts.push_back(text);
      first = false;
    }
    return parts;
  };
  if (components(a) == components(b)) return true;
  std::error_code ea, eb;
  auto ca = fs::canonical(a, ea);
  auto cb = fs::canonical(b, eb);
  if (!ea && !eb) return components(ca) == components(cb);
  auto trimmed = [](const fs::path& p) {
    std::string text = plain_path_string(p);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return trimmed(a) == trimmed(b);
}

}  // namespace bm::git
