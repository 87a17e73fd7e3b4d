/*
 * Builds text keys from HEAD, loose refs, packed-refs and the branch configuration, so that
 * callers can tell by comparing strings whether a checkout's state moved. The keys for a checkout,
 * a branch and an upstream all contain the HEAD key, and a ref without a loose file is represented
 * by the stamp of the whole packed-refs file. The branch behind origin's HEAD is kept in a
 * process-wide cache checked against a file stamp. Apart from the branch existence test, which
 * runs git, the functions work from the files.
 */
#include "git/ref_keys.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "git/locks.h"
#include "git/output.h"
#include "git/runner.h"
#include "system/posix.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

std::string trimmed_file(const fs::path& path) { return trim_text(system::posix::read_file(path).value_or("")); }

// Keeps out revision expressions such as "main~2", "HEAD^" or "a..b", which are no plain ref
// names, and also ".." steps that would lead the file lookup out of the refs folders.
bool acceptable_name(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  return name.find_first_of("^~: @") == std::string::npos;
}

// Packed-refs is not parsed: a rewrite for any other ref changes this stamp too, which costs a
// needless refresh but misses nothing about the wanted ref.
std::string packed_stamp(const fs::path& common) { return "packed:" + file_change_key(common / "packed-refs"); }

// A loose file overrides the packed entry, as in git. The two prefixes keep the kinds apart, so
// packing a loose ref changes the key.
std::string loose_or_packed(const fs::path& common, const std::string& ref) {
  if (auto loose = system::posix::read_file(common / ref)) return "loose:" + trim_text(*loose);
  return packed_stamp(common);
}

struct OriginHeadCache {
  std::mutex mutex;
  std::map<fs::path, std::pair<std::string, std::optional<std::string>>> entries;  // guarded by mutex
};

OriginHeadCache& origin_cache() {
  static OriginHeadCache cache;
  return cache;
}

}  // namespace

std::string file_change_key(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  long long seconds = info.st_mtim.tv_sec, nanos = info.st_mtim.tv_nsec;
  // Times before 1970 are flattened to "0:0", leaving only the size to tell such files apart.
  if (seconds < 0) seconds = nanos = 0;
  return fmt::format("{}:{}:{}", seconds, nanos, static_cast<long long>(info.st_size));
}

// On a branch the key is HEAD's text plus the ref's state, for example "ref: refs/heads/main", a
// line break and "loose:" with the commit id. A commit leaves HEAD's text alone and shows up only
// in the second part. A detached HEAD holds the id itself.
std::string head_key(const fs::path& head_file, const fs::path& common_dir) {
  std::string content = trimmed_file(head_file);
  std::string key = content + "\n";
  if (!content.starts_with("ref: ")) return key + "direct:" + content;
  std::string ref = trim_text(std::string_view(content).substr(5));
  return key + loose_or_packed(common_dir, ref);
}

std::optional<std::string> checkout_head_key(const fs::path& dir) {
  auto dirs = git_dirs(dir);
  if (!dirs) return std::nullopt;
  return head_key(dirs->git_dir / "HEAD", dirs->common_dir);
}

std::optional<std::string> branch_ref_key(const fs::path& dir, const std::string& name) {
  if (!acceptable_name(name)) return std::nullopt;
  auto dirs = git_dirs(dir);
  if (!dirs) return std::nullopt;
  std::string part;
  // The first loose file found wins, and its prefix goes into the key, so a branch and a tag on
  // the same commit give different keys.
  for (const char* prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
    if (auto loose = system::posix::read_file(dirs->common_dir / (prefix + name))) {
      part = prefix + trim_text(*loose);
      break;
    }
  }
  if (part.empty()) part = packed_stamp(dirs->common_dir);
  return fmt::format("{}\n{}\n{}\n{}", dirs->git_dir.string(), head_key(dirs->git_dir / "HEAD", dirs->common_dir), name,
                     part);
}

// Finds the ref that the branch's upstream settings name and adds that ref's state to the HEAD
// key. The ref name is part of the key, so pointing the branch at another upstream changes it even
// when both refs hold the same commit.
std::optional<std::string> upstream_ref_key(const fs::path& dir, const std::string& wanted) {
  auto dirs = git_dirs(dir);
  if (!dirs) return std::nullopt;
  std::string head = head_key(dirs->git_dir / "HEAD", dirs->common_dir);
  std::string name = wanted;
  if (name.empty()) {
    std::string content = trimmed_file(dirs->git_dir / "HEAD");
    if (content.starts_with("ref: refs/heads/")) name = trim_text(std::string_view(content).substr(16));
    // No branch means no upstream to look up; HEAD's own state is then the whole key.
    if (name.empty()) return fmt::format("{}\n{}\ndetached", dirs->git_dir.string(), head);
  }
  if (!acceptable_name(name)) return std::nullopt;

  std::optional<std::string> merge, remote;
  std::istringstream lines(system::posix::read_file(dirs->common_dir / "config").value_or(""));
  std::string raw;
  const std::string section = fmt::format("[branch \"{}\"]", name);
  bool inside = false;
  while (std::getline(lines, raw)) {
    std::string line = trim_text(raw);
    if (line.starts_with('[') && line.ends_with(']')) {
      // Reading stops at the next section header after the branch's own, so only its first section
      // counts.
      if (inside) break;
      inside = line == section;
      continue;
    }
    if (!inside) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim_text(std::string_view(line).substr(0, eq));
    // Git's variable names ignore case, so "Merge" and "merge" are the same key.
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = trim_text(std::string_view(line).substr(eq + 1));
    if (key == "merge") merge = value;
    if (key == "remote") remote = value;
  }
  std::string ref;
  if (merge && remote) {
    std::string branch = *merge;
    if (branch.size() > 10 && branch.starts_with("refs/heads/")) branch = branch.substr(11);
    // Remote "origin" with merge "refs/heads/main" gives "refs/remotes/origin/main"; remote "."
    // means the upstream is a branch of this same repository.
    ref = *remote == "." ? "refs/heads/" + branch : fmt::format("refs/remotes/{}/{}", *remote, branch);
  } else {
    ref = "refs/remotes/origin/" + name;
  }
  return fmt::format("{}\n{}\n{}\n{}", dirs->git_dir.string(), head, ref, loose_or_packed(dirs->common_dir, ref));
}

std::optional<std::string> origin_head_branch(const fs::path& dir) {
  auto dirs = git_dirs(dir);
  if (!dirs) return std::nullopt;
  fs::path path = dirs->common_dir / "refs/remotes/origin/HEAD";
  // Taken before the content is read: if the file changes in between, the entry carries the old
  // stamp and the next call reads again.
  std::string stamp = file_change_key(path);
  auto& cache = origin_cache();
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.entries.find(dirs->common_dir); it != cache.entries.end() && it->second.first == stamp) {
    return it->second.second;
  }
  std::optional<std::string> answer;
  std::string content = trimmed_file(path);
  if (content.size() > 17 && content.starts_with("ref: refs/remotes/")) {
    std::string rest = trim_text(std::string_view(content).substr(18));
    if (!rest.empty()) answer = rest;
  }
  // Emptying the whole map at 256 repositories bounds its memory; the entries are rebuilt on
  // demand.
  if (cache.entries.size() >= 256) cache.entries.clear();
  // A missing answer is stored as well, under the stamp "missing" when there is no file, so its
  // absence is not looked into again.
  cache.entries[dirs->common_dir] = {stamp, answer};
  return answer;
}

void clear_origin_head_cache() {
  auto& cache = origin_cache();
  std::lock_guard lock(cache.mutex);
  std::map<fs::path, std::pair<std::string, std::optional<std::string>>>().swap(cache.entries);
}

std::vector<WatchFolder> git_watch_folders(const fs::path& dir) {
  auto dirs = git_dirs(dir);
  if (!dirs) return {};
  std::error_code ec;
  fs::path git_dir = fs::canonical(dirs->git_dir, ec);
  if (ec) git_dir = dirs->git_dir;
  const fs::path& common = dirs->common_dir;
  std::vector<WatchFolder> folders;
  if (fs::is_directory(common, ec)) folders.push_back({common, false});
  if (fs::is_directory(common / "refs", ec)) folders.push_back({common / "refs", true});
  if (fs::is_directory(common / "worktrees", ec)) folders.push_back({common / "worktrees", true});
  // A linked worktree's git folder normally lies under common/worktrees, which is already watched
  // with its subfolders; only one placed elsewhere needs its own entry.
  if (git_dir != common && fs::is_directory(git_dir, ec) && !git_path_within(git_dir, common / "worktrees")) {
    folders.push_back({git_dir, false});
  }
  return folders;
}

bool local_branch_exists(const fs::path& dir, const std::string& name) {
  return run_git({"show-ref", "--verify", "--quiet", "refs/heads/" + name}, dir).ok;
}

}  // namespace bm::git
