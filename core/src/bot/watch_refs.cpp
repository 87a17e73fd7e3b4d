/*
 * Turns a watch's branch names into commit ids and reports when one has moved. Local branches are
 * read straight from the git folder, and a fingerprint of file stamps tells when those files
 * changed. Branches of origin come from a git ls-remote listing, parsed line by line into
 * "origin/" names. Either kind of head can go through the same comparison between a map of last
 * seen ids and a newly filled one. The one shared state is a locked cache of each folder's GitHub
 * repository, filled on first request.
 */
#include "bot/watch_refs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "bot/watch_stamp.h"
#include "git/command.h"
#include "git/github_remote.h"
#include "reliability/process.h"
#include "system/log.h"
#include "hub/cached_reads.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// A name already under "refs/" is kept as it is; "main" becomes "refs/heads/main".
std::string full_ref_name(std::string_view name) {
  return name.starts_with("refs/") ? std::string(name) : "refs/heads/" + std::string(name);
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 7)); }

// The lock guards `repos`. A missing key means git must be asked; a key holding none means it was
// asked and gave no GitHub repository.
struct OriginCache {
  std::mutex lock;
  std::map<fs::path, std::optional<std::string>> repos;
};

OriginCache& origins() {
  static OriginCache cache;
  return cache;
}

}  // namespace

std::vector<std::string> watch_refs(const BotWatch& watch) {
  std::vector<std::string> out;
  if (watch.refs)
    for (const auto& entry : *watch.refs) {
      // The cap counts kept names, so refused and repeated entries use up none of the 20 places.
      if (out.size() >= kWatchMaxRefs) break;
      if (auto name = check_ref_name(entry); name && std::find(out.begin(), out.end(), *name) == out.end())
        out.push_back(std::move(*name));
    }
  return out;
}

bool is_commit_id(std::string_view text) {
  text = system::trim(text);
  // A minimum instead of exactly 40 lets the 64-digit ids of SHA-256 repositories pass too.
  return text.size() >= 40 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::optional<std::string> packed_ref_commit(const fs::path& git_dir, std::string_view full_name) {
  auto text = hub::read_file_bytes(git_dir / "packed-refs");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::string_view line = system::next_line(rest);
    std::size_t blank = line.find(' ');
    // This skips the "^<id>" lines git writes below annotated tags. The "#" header line has a
    // blank but falls out later, since "#" is no commit id.
    if (blank == std::string_view::npos) continue;
    std::string_view id = line.substr(0, blank), name = line.substr(blank + 1);
    if (name.ends_with('\r')) name.remove_suffix(1);
    if (name == full_name && id.size() >= 40 && is_commit_id(id)) return std::string(id);
  }
  return std::nullopt;
}

std::optional<std::string> read_ref_id(const fs::path& git_dir, std::string_view full_name) {
  // The loose file wins because git writes a moved head there and may leave an older id in
  // packed-refs.
  if (auto text = hub::read_file_bytes(git_dir / std::string(full_name)); text && is_commit_id(*text))
    return std::string(system::trim(*text));
  return packed_ref_commit(git_dir, full_name);
}

std::optional<std::string> read_branch_head(const fs::path& git_dir, std::string_view name) {
  std::string full = full_ref_name(name);
  if (auto text = hub::read_file_bytes(git_dir / full)) {
    std::string_view content = system::trim(*text);
    if (is_commit_id(content)) return std::string(content);
    // "ref: refs/heads/main" gives "refs/heads/main". read_ref_id follows no further "ref:", so
    // two files naming each other cannot cause a loop.
    if (content.starts_with("ref:")) return read_ref_id(git_dir, system::trim(content.substr(4)));
  }
  return read_ref_id(git_dir, full);
}

std::string refs_stamp(const fs::path& git_dir, const std::vector<std::string>& names) {
  // Both places are stamped because packing refs moves a head into packed-refs and can delete its
  // loose file.
  std::string out = stat_stamp(git_dir / "packed-refs");
  for (const auto& name : names) out += fmt::format("|{}={}", name, stat_stamp(git_dir / full_ref_name(name)));
  return out;
}

std::string refs_fingerprint(const std::optional<fs::path>& project, const BotWatch& watch) {
  std::vector<std::string> local;
  // Remote names are dropped because their heads come from a listing, not from these files.
  for (auto& name : watch_refs(watch))
    if (!name.starts_with("origin/")) local.push_back(std::move(name));
  if (local.empty() || !project) return {};
  auto folders = resolve_git_dir(*project);
  if (!folders) return {};
  return refs_stamp(folders->git_dir, local);
}

ChildResult list_remote_heads(const fs::path& project, const std::vector<std::string>& names) {
  std::vector<std::string> full;
  // Names arrive without the "origin/" mark: "main" asks for refs/heads/main. Each is checked
  // again here because it goes unquoted into a command line.
  for (const auto& name : names)
    if (auto checked = check_ref_name(name)) full.push_back("refs/heads/" + *checked);
  // Without a pattern ls-remote would list every ref of the remote, so no names means success with
  // no output.
  if (full.empty()) return {0, ""};
  std::string joined;
  for (const auto& name : full) joined += (joined.empty() ? "" : " ") + name;
  // Only letters, digits and . _ / - pass check_ref_name, so the line needs no quoting.
  std::string line = fmt::format("git ls-remote {} {}", "origin", joined);
  auto started = std::chrono::steady_clock::now();
  // With prompts off, a remote that wants credentials makes git fail instead of waiting for input.
  ChildResult result =
      run_with_time_limit(line, project, {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"GIT_OPTIONAL_LOCKS", "0"}});
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  system::log_line("bot", fmt::format("bot: refs ls-remote {} for {} branch(es) exited {} after {}ms", "origin", full.size(),
                                      result.exit_code, took));
  return result;
}

std::optional<std::pair<std::string, std::string>> next_remote_head(std::string_view& lines) {
  while (!lines.empty()) {
    std::string_view line = system::next_line(lines);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view id = system::trim(line.substr(0, tab)), ref = system::trim(line.substr(tab + 1));
    if (!is_commit_id(id) || !ref.starts_with("refs/heads/")) continue;
    // 11 is the length of "refs/heads/", so "refs/heads/main" becomes "origin/main", the form a
    // watch uses for remote branches.
    return std::pair{"origin/" + std::string(ref.substr(11)), std::string(id)};
  }
  return std::nullopt;
}

std::map<std::string, std::string> parse_remote_heads(std::string_view listing) {
  std::map<std::string, std::string> heads;
  while (auto head = next_remote_head(listing)) heads.insert_or_assign(head->first, head->second);
  return heads;
}

std::optional<std::string> note_ref_head(std::string_view bot, const std::string& name, const std::string& id,
                                         const std::map<std::string, std::string>& seen,
                                         std::map<std::string, std::string>& keep) {
  auto before = seen.find(name);
  // The id is kept whatever the outcome, so the next look has something to compare with. `keep`
  // must not be the same map as `seen`: the old id would be overwritten before the comparison and
  // no move would show.
  keep.insert_or_assign(name, id);
  if (before == seen.end()) {
    system::log_line("bot", fmt::format("bot: {} started watching ref {} at {}: nothing fires on the first look", bot, name,
                                        short_id(id)));
    return std::nullopt;
  }
  // Any other id counts as a move, even a reset to an older commit, since ancestry is not looked
  // at.
  if (before->second == id) return std::nullopt;
  std::string line = fmt::format("[ref:{}] {}..{}", name, short_id(before->second), short_id(id));
  system::log_line("bot", fmt::format("bot: {} {}", bot, line));
  return line;
}

std::string remote_refs_probe(const std::vector<std::string>& names) {
  // The hex escape ends at "r" because that is no hex digit; a word starting with a to f would be
  // read as part of it.
  std::string out = "\x01refs ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
  return out;
}

std::optional<std::string> github_repo_of(const fs::path& project) {
  auto& cache = origins();
  {
    // The lock is released before git runs, so a slow child does not hold up other folders. Two
    // threads may then ask about the same folder, and the later answer replaces the earlier one.
    std::lock_guard guard(cache.lock);
    if (auto it = cache.repos.find(project); it != cache.repos.end()) return it->second;
  }
  auto command = git::git_command({"remote", "get-url", "origin"}, project);
  command.env_set.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  std::optional<std::string> repo;
  // Bounded like every other git child, though a local config read never takes long.
  if (auto ran = reliability::wait_with_timeout(command, git::git_time_limit(), false); ran && ran->success)
    repo = git::parse_github_remote(system::utf8_lossy(ran->stdout_bytes));
  system::log_line("bot", fmt::format("bot: github source in {}: {}", project.string(),
                                      repo ? fmt::format("origin is {}", *repo) : "origin is no GitHub repository"));
  std::lock_guard guard(cache.lock);
  // At 256 entries, folders that no longer exist go first. If that frees nothing, entries go in
  // path order, not by age, until 255 remain and the new one fits.
  if (cache.repos.size() > 255) {
    std::error_code error;
    std::erase_if(cache.repos, [&](const auto& entry) { return !fs::exists(entry.first, error); });
    while (cache.repos.size() >= 256) cache.repos.erase(cache.repos.begin());
  }
  cache.repos.insert_or_assign(project, repo);
  return repo;
}

}  // namespace bm::bot
