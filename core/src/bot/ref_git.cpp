/*
 * Turns a commit hash, or the pending changes of a work tree, into the three strings of a
 * ResolvedRef. Both resolvers first settle on a repository folder and probe it with a small git
 * call, then list the touched paths and split them with classify. The diff call that follows names
 * just the plain paths, and omitted_line tells the reader which files were left out. Refusals come
 * back as a sentence for the user, and no state is kept between calls.
 */
#include "bot/ref_git.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

// Limit for the diff part alone, counted in characters; the stat and path lists placed before it
// are not cut.
constexpr std::size_t kDiffChars = 800;

struct SplitPaths {
  std::vector<std::string> secret;
  std::vector<std::string> plain;
};

SplitPaths classify(const std::vector<std::string>& paths) {
  SplitPaths split;
  for (const auto& path : paths) (is_secret_path(path) ? split.secret : split.plain).push_back(path);
  return split;
}

std::string cut_diff(std::string_view diff) { return std::string(system::utf8_first_chars(diff, kDiffChars)); }

// Accepts 7 to 40 hex digits in either case. A text that passes cannot start with "-" or be an
// expression such as HEAD~1, so git reads it as an object name and not as an option.
bool is_hex_sha(std::string_view sha) {
  if (sha.size() < 7 || sha.size() > 40) return false;
  for (char c : sha)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Empty when nothing was withheld, so callers can prepend the result without a test; otherwise it
// ends its own line.
std::string omitted_line(const SplitPaths& split) {
  if (split.secret.empty()) return {};
  return fmt::format("Omitted the contents of secret files: {}.\n", git::join_texts(split.secret, ", "));
}

}  // namespace

// A path with a trailing slash has an empty filename, so the parent is asked instead:
// "/data/shop/" gives "" first, then "shop" from "/data/shop".
std::string hub_folder_name(const std::filesystem::path& hub_folder) {
  auto name = hub_folder.filename();
  if (name.empty()) name = hub_folder.parent_path().filename();
  return name.string();
}

std::expected<ResolvedRef, std::string> resolve_commit_ref(const std::filesystem::path& hub_folder,
                                                           std::string_view sha_text) {
  std::string sha(system::trim(sha_text));
  std::string hub = hub_folder_name(hub_folder);
  if (!is_hex_sha(sha)) {
    system::log_line("bot", fmt::format("ref commit refused in {}: not 7 to 40 hex digits ({} chars)", hub,
                                        system::utf8_char_count(sha)));
    return std::unexpected(fmt::format("commit:{} is not a commit: write commit:<7 to 40 hex digits>.", sha));
  }
  auto folder = hub::read_folder_json(hub_folder);
  if (!folder || folder->path.empty())
    return std::unexpected(std::string("This project has no folder, so commit: cannot be read."));
  std::filesystem::path repo = folder->path;
  // A hash can also name a tree, a blob or a tag object; these print another type and are refused
  // like an unknown hash, for which the output is no "commit" either.
  if (git::first_line(git::run_git({"cat-file", "-t", sha}, repo)) != "commit") {
    system::log_line("bot", fmt::format("ref commit:{} not found in {}", sha, hub));
    return std::unexpected(fmt::format("There is no commit {} in the project.", sha));
  }
  std::string header = git::first_line(git::run_git({"show", "-s", "--no-color", "--format=%h %an: %s", sha}, repo));
  std::string stat = git::run_git({"show", "--stat", "--no-color", "--format=", sha}, repo).stdout_text;
  auto paths = git::nonempty_trimmed_lines(git::run_git({"show", "--name-only", "--no-color", "--format=", sha}, repo).stdout_text);
  SplitPaths split = classify(paths);
  std::string diff;
  // With no path after "--" git would show the whole commit, secret files included, so the call is
  // skipped when no plain path is left.
  if (!split.plain.empty()) {
    git::Args args{"show", "--no-color", "--format=", sha, "--"};
    args.insert(args.end(), split.plain.begin(), split.plain.end());
    diff = cut_diff(git::run_git(args, repo).stdout_text);
  }
  std::string text = omitted_line(split) + std::string(system::trim(stat)) + "\n" + diff;
  system::log_line("bot", fmt::format("ref commit:{} in {}: {} paths, {} secret omitted", sha, hub, paths.size(),
                                      split.secret.size()));
  // The label shortens a full hash to 12 digits, while a 7-digit one stays as it is.
  return ResolvedRef{fmt::format("commit commit:{}", sha.substr(0, 12)), header, std::move(text)};
}

std::expected<ResolvedRef, std::string> resolve_diff_ref(const std::filesystem::path& hub_folder,
                                                         const std::optional<std::filesystem::path>& work_folder) {
  std::string hub = hub_folder_name(hub_folder);
  std::filesystem::path repo;
  std::error_code ec;
  // The error_code overload does not throw: a work folder that is gone or unreadable counts as no
  // folder, and the project folder is tried next.
  if (work_folder && !work_folder->empty() && std::filesystem::is_directory(*work_folder, ec)) {
    repo = *work_folder;
  } else if (auto folder = hub::read_folder_json(hub_folder); folder && !folder->path.empty()) {
    repo = folder->path;
  } else {
    return std::unexpected(std::string("This project has no folder, so git:diff cannot be read."));
  }
  // Git prints "false" inside a bare repository or a .git folder, so those are refused too, not
  // just folders outside git.
  if (git::first_line(git::run_git({"rev-parse", "--is-inside-work-tree"}, repo)) != "true") {
    system::log_line("bot", fmt::format("ref git:diff refused in {}: not a git repository", hub));
    return std::unexpected(std::string("This project folder is not a git repository, so git:diff cannot be read."));
  }
  // With -z the entries end in NUL and names are not quoted, so spaces and non-ASCII letters
  // arrive as they are. The ok test matters because a failed call with empty output would
  // otherwise read as a tree without changes.
  auto status = git::run_git({"status", "--porcelain=v1", "-z"}, repo);
  if (!status.ok) return std::unexpected(fmt::format("git status failed, so git:diff cannot be read. {}", status.stderr_text));
  std::vector<std::string> entries;
  std::string_view out = status.stdout_text;
  while (!out.empty()) {
    auto nul = out.find('\0');
    entries.emplace_back(out.substr(0, nul));
    // A last entry without its NUL has just been stored whole; stopping here avoids adding 1 to
    // npos.
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    // An entry is two status letters, a space and a path, so fewer than 4 bytes cannot hold a
    // path. " M a.c" loses its first 3 bytes below and leaves "a.c".
    if (entry.size() < 4) continue;
    char x = entry[0], y = entry[1];
    if ((x == 'R' || x == 'C' || y == 'R' || y == 'C') && i + 1 < entries.size()) {
      paths.push_back(entries[i + 1]);
      ++i;
      continue;
    }
    std::string path(system::trim(std::string_view(entry).substr(3)));
    if (!path.empty()) paths.push_back(std::move(path));
  }
  if (paths.empty()) return ResolvedRef{"change git:diff", "No uncommitted changes", "The work tree is clean."};
  SplitPaths split = classify(paths);
  std::string diff;
  if (!split.plain.empty()) {
    // Comparing with HEAD covers staged and unstaged changes in one diff; plain "git diff" would
    // leave out the staged ones.
    git::Args args{"diff", "--no-color", "HEAD", "--"};
    args.insert(args.end(), split.plain.begin(), split.plain.end());
    diff = cut_diff(git::run_git(args, repo).stdout_text);
  }
  std::string text = omitted_line(split) + fmt::format("Changed paths: {}.\n", git::join_texts(paths, ", ")) + diff;
  system::log_line("bot", fmt::format("ref git:diff in {}: {} paths, {} secret omitted", hub, paths.size(),
                                      split.secret.size()));
  return ResolvedRef{"change git:diff", fmt::format("{} changed files", paths.size()), std::move(text)};
}

}  // namespace bm::bot
