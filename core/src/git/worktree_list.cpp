/*
 * Answers which worktrees a repository has and which of them are worth showing, and keeps git's
 * raw list per repository. A call computes a stamp from the files under the common git folder,
 * reuses the kept list if the stamp matches, and otherwise runs git. The filter runs afresh on
 * each result, kept or new, because it depends on the asking folder and on the disk. Two
 * process-wide maps, each under its own mutex, hold the lists and the last hidden counts; neither
 * lock is held while git runs or while entries are filtered. Further helpers read a worktree's
 * link files directly to tell its branch or its owner.
 */
#include "git/worktree_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "git/git_paths.h"
#include "git/locks.h"
#include "git/reader_entry.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/submodule_guard.h"
#include "git/submodules.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMostRepositories = 256;

// Folders compared by path components: "a//b/" and "a/b" are one key.
std::string folder_key(const fs::path& folder) {
  std::string text = fs::path(plain_path_string(folder)).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Maps folder_key of the common git folder to the stamp and git's unfiltered list. The list is
// kept unfiltered because the filter's answer differs with the asking folder.
struct ListCache {
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, std::vector<WorktreeEntry>>> entries;  // guarded by mutex
};

// Remembers how many worktrees were hidden last time per repository, so that an unchanged count is
// not logged again.
struct HiddenCounts {
  std::mutex mutex;
  std::map<std::string, size_t> counts;  // guarded by mutex
};

ListCache& list_cache() {
  static ListCache cache;
  return cache;
}

HiddenCounts& hidden_counts() {
  static HiddenCounts counts;
  return counts;
}

// Makes room for one more key: folders that are gone go first, then any.
template <typename Map>
void make_room(Map& map) {
  // The caller must already hold the map's mutex. A full map of 256 loses at least one entry, so
  // the following insert brings it back to 256 at most.
  if (map.size() < kMostRepositories) return;
  std::error_code ec;
  // An error while probing also yields false from exists, so an unreachable folder is dropped too.
  // If that frees nothing, the smallest key goes, not the oldest.
  std::erase_if(map, [&](const auto& entry) { return !fs::exists(fs::path(entry.first), ec); });
  while (map.size() >= kMostRepositories) map.erase(map.begin());
}

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool is_idle_pool_slot(const fs::path& folder) {
  auto git_dir = git_dirs(folder);
  std::error_code ec;
  // symlink_status does not follow links, so a marker that is a dangling link still counts.
  return git_dir && fs::exists(fs::symlink_status(git_dir->git_dir / "brindlemor-pool-idle", ec));
}

}  // namespace

std::optional<std::vector<WorktreeEntry>> list_worktrees_porcelain(const fs::path& dir, bool include_prunable) {
  GitOutput output = run_git_timed({"worktree", "list", "--porcelain"}, dir, std::chrono::seconds(8));
  if (!output.ok) {
    if (output.stderr_text.find("timed out") != std::string::npos) {
      system::log_line("worktree", fmt::format("git worktree list in {} timed out after {}s", dir.string(), 8));
    }
    return std::nullopt;
  }
  std::vector<WorktreeEntry> result;
  std::optional<WorktreeEntry> open;
  bool prunable = false;
  auto close = [&] {
    // The main checkout is kept even when it is prunable.
    if (open && (!prunable || open->is_main || include_prunable)) result.push_back(*open);
    open.reset();
  };
  std::istringstream lines(output.stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    // Lets the exact comparisons below also work on lines that end in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("worktree ") && line.size() > 8) {
      close();
      // close() has to run first: it stores the previous entry, so only the first block sees an
      // empty result and becomes the main checkout.
      open = WorktreeEntry{line.substr(9), "", result.empty()};
      prunable = false;
    } else if (line.starts_with("branch refs/heads/") && open) {
      open->branch = line.substr(18);
    } else if (line == "prunable" || line.starts_with("prunable ")) {
      prunable = true;
    }
  }
  // A block is stored when the next one starts, so the last one needs this extra call.
  close();
  return result;
}

// Joins the state of the main HEAD, of the worktrees folder and of each linked worktree's HEAD,
// idle marker and gitdir file. A repository without a worktrees folder just gets the first two
// parts, as the iterator then starts with an error.
std::string worktree_cache_stamp(const fs::path& common) {
  std::string stamp = head_key(common / "HEAD", common) + "\n" + file_change_key(common / "worktrees");
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(common / "worktrees", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(text_from_bytes(it->path().filename().native()));
  }
  // Directory order is unspecified; without sorting, an unchanged repository could give different
  // stamps.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    fs::path w = common / "worktrees" / name;
    stamp += "\n" + name + "\n" + head_key(w / "HEAD", common) + "\n" + file_change_key(w / "brindlemor-pool-idle");
    // The gitdir file holds the worktree's location, so a moved worktree changes the stamp though
    // its name here stays the same.
    if (auto gitdir = read_text(w / "gitdir")) stamp += "\n" + trim_text(*gitdir);
  }
  return stamp;
}

// The main checkout passes before any test, even if its folder is gone. The tests after that go by
// path text and folder names, and the idle slot test, which has to read the slot's git link, comes
// last.
bool worktree_is_shown(const std::optional<fs::path>& common_dir, std::string_view listing_folder,
                       const WorktreeEntry& entry) {
  if (entry.is_main) return true;
  std::error_code ec;
  const fs::path path(entry.path);
  if (!fs::is_directory(path, ec)) return false;
  if (is_git_internal_path(path, common_dir)) return false;
  // The program's own short-lived checkouts and merge stacks.
  if (path.filename().string().starts_with("bm-work-refresh-") ||
      (path.filename() == "wt" && path.parent_path().filename().string().starts_with("bm-work-refresh-")))
    return false;
  if (entry.path.find("/.merge-stacks/") != std::string::npos) return false;
  const fs::path data = system::data_dir();
  const std::string worktrees = plain_path_string(system::worktrees_root(data));
  // A worktrees root that itself lies inside the data folder's tmp stays visible.
  if (path_text_within(entry.path, plain_path_string(data / "tmp")) && !path_text_within(entry.path, worktrees)) {
    return false;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  // Temporary places are hidden unless the entry lies in the asking folder, the data folder or the
  // worktrees root. Asked from /tmp/app, /tmp/app/wt stays and /tmp/other is hidden. An unset
  // TMPDIR merely repeats the /tmp test.
  for (std::string temp : {std::string("/tmp"), std::string("/var/folders"), std::string(tmpdir ? tmpdir : "/tmp")}) {
    if (!path_text_within(entry.path, temp)) continue;
    if (!path_text_within(entry.path, listing_folder) && !path_text_within(entry.path, plain_path_string(data)) &&
        !path_text_within(entry.path, worktrees)) {
      return false;
    }
  }
  return !is_idle_pool_slot(path);
}

// Entries are tested before the lock is taken, since the tests touch the disk. Without a common
// folder, key_folder serves only as the key of the hidden count.
std::vector<WorktreeEntry> filter_shown_worktrees(const std::vector<WorktreeEntry>& list, const fs::path& dir,
                                                  const fs::path& key_folder, bool key_is_common) {
  std::string text = plain_path_string(dir);
  std::optional<fs::path> common;
  if (key_is_common) common = key_folder;
  std::vector<WorktreeEntry> kept;
  for (const auto& entry : list) {
    if (worktree_is_shown(common, text, entry)) kept.push_back(entry);
  }
  size_t hidden = list.size() - kept.size();
  auto& counts = hidden_counts();
  std::lock_guard lock(counts.mutex);
  std::string key = folder_key(key_folder);
  auto it = counts.counts.find(key);
  // Logs only when the count changes: 3, 3, 4 gives two lines. A zero is recorded silently, so a
  // later return to 3 is logged again.
  if (hidden > 0 && (it == counts.counts.end() || it->second != hidden)) {
    system::log_line("worktree", fmt::format("{} of {} listed worktrees of {} not shown (gone, internal git, scratch, "
                                             "merge stack or idle pool slot)",
                                             hidden, list.size(), text));
  }
  if (it != counts.counts.end()) {
    it->second = hidden;
  } else {
    make_room(counts.counts);
    counts.counts.emplace(key, hidden);
  }
  return kept;
}

// Outside a recognised repository git is asked directly and nothing is cached. Two threads that
// miss at once may both run git; the later one simply overwrites the entry.
std::vector<WorktreeEntry> list_worktrees(const fs::path& dir) {
  auto dirs = git_dirs(dir);
  if (!dirs) {
    auto listed = list_worktrees_porcelain(dir, false);
    if (!listed) return {};
    return filter_shown_worktrees(*listed, dir, dir, false);
  }
  const fs::path& common = dirs->common_dir;
  const std::string key = folder_key(common);
  std::string stamp = worktree_cache_stamp(common);
  auto& cache = list_cache();
  {
    std::unique_lock lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.first == stamp) {
      auto copy = it->second.second;
      // The copy lets the lock go before filtering, which reads the disk and takes the other
      // mutex.
      lock.unlock();
      return filter_shown_worktrees(copy, dir, common, true);
    }
  }
  auto listed = list_worktrees_porcelain(dir, false);
  if (!listed) {
    std::error_code ec;
    // The kept list stands in for a failed git run only while the folder still exists. Its stamp
    // is not compared here, so it may be older than the repository's present state.
    if (!fs::is_directory(dir, ec)) return {};
    std::unique_lock lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return {};
    auto copy = it->second.second;
    lock.unlock();
    system::log_line("worktree", fmt::format("git worktree list failed for {}; preserving {} cached worktree(s)",
                                             dir.string(), copy.size()));
    return filter_shown_worktrees(copy, dir, common, true);
  }
  // Stored only if the stamp is the same before and after the git run, so a list taken while the
  // repository was changing is not kept. The caller still gets that list.
  if (worktree_cache_stamp(common) == stamp) {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      it->second = {stamp, *listed};
    } else {
      make_room(cache.entries);
      cache.entries.emplace(key, std::pair{stamp, *listed});
    }
  }
  return filter_shown_worktrees(*listed, dir, common, true);
}

// Searches the filtered list, so a hidden worktree gets its canonical text like an unlisted
// folder. An empty folder gives an empty string.
std::string registered_worktree_path(const fs::path& repo, const fs::path& folder) {
  std::string f = plain_path_string(folder);
  if (f.empty()) return {};
  for (const auto& entry : list_worktrees(repo)) {
    if (paths_match(entry.path, f)) return entry.path;
  }
  return canonical_path_string(f);
}

bool is_own_linked_worktree(const fs::path& repo, const fs::path& folder) {
  fs::path dot_git = folder / ".git";
  std::error_code ec;
  // A linked worktree has a regular .git file; a main checkout has a folder there, and a symbolic
  // link is refused as well.
  if (!fs::is_regular_file(fs::symlink_status(dot_git, ec))) return false;
  auto text = read_text(dot_git);
  if (!text) return false;
  std::string value;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string trimmed = trim_text(line);
    if (trimmed.starts_with("gitdir:")) {
      value = trim_text(std::string_view(trimmed).substr(7));
      break;
    }
  }
  if (value.empty()) return false;
  // A relative gitdir value is taken from the folder holding the .git file. Both sides are made
  // canonical because the comparison below is by text alone.
  fs::path g = fs::canonical(value.starts_with('/') ? fs::path(value) : folder / value, ec);
  if (ec) return false;
  std::string c = first_line(run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, repo));
  if (c.empty()) return false;
  fs::path common = fs::canonical(c, ec);
  if (ec) return false;
  auto rel = g.lexically_relative(common / "worktrees");
  // With the common folder /r/.git, /r/.git/worktrees/a gives "a" and is accepted, while a
  // submodule's /r/.git/modules/s gives "../modules/s" and is not.
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// Runs no git. A main checkout gives nothing because read_text accepts only regular files, and a
// detached HEAD gives nothing because it lacks "ref:". "ref: refs/heads/feature/x" gives
// "feature/x".
std::optional<std::string> worktree_branch_from_files(const fs::path& dir) {
  auto text = read_text(dir / ".git");
  if (!text) return std::nullopt;
  std::string trimmed = trim_text(*text);
  if (!trimmed.starts_with("gitdir:")) return std::nullopt;
  std::string admin = trim_text(std::string_view(trimmed).substr(7));
  fs::path admin_dir = admin.starts_with('/') ? fs::path(admin) : dir / admin;
  auto head = read_text(admin_dir / "HEAD");
  if (!head) return std::nullopt;
  std::string value = trim_text(*head);
  if (!value.starts_with("ref:")) return std::nullopt;
  std::string ref = trim_text(std::string_view(value).substr(4));
  constexpr std::string_view kHeads = "refs/heads/";
  if (!ref.starts_with(kHeads) || ref.size() <= kHeads.size()) return std::nullopt;
  return ref.substr(kHeads.size());
}

bool sync_submodule_checkout(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(dir / ".git", ec)) return false;
  auto outcome = reliability::run_to_end(git_command({"rev-parse", "--show-superproject-working-tree"}, dir));
  if (!outcome || !outcome->success) return false;
  std::string super = trim_text(text_from_bytes(outcome->stdout_bytes));
  // Git prints nothing here when the checkout is not a submodule.
  if (super.empty()) return false;
  fs::path real_super = fs::canonical(super, ec);
  if (ec) return false;
  fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return false;
  real_super = system::strip_verbatim_prefix(real_super);
  real_dir = system::strip_verbatim_prefix(real_dir);
  auto rel = real_dir.lexically_relative(real_super);
  // The checkout must lie strictly below its superproject: /r and /r/libs/a give "libs/a", the
  // path handed on.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
  std::string rel_text = rel.string();
  std::replace(rel_text.begin(), rel_text.end(), '\\', '/');
  return sync_behind_submodule(real_super, rel_text, "tav");
}

// Also discards the lists that list_worktrees falls back on when git fails, and the hidden counts,
// so the next hidden worktrees are logged again.
void clear_git_caches() {
  clear_git_read_caches();
  {
    auto& cache = list_cache();
    std::lock_guard lock(cache.mutex);
    decltype(cache.entries)().swap(cache.entries);
  }
  {
    auto& counts = hidden_counts();
    std::lock_guard lock(counts.mutex);
    decltype(counts.counts)().swap(counts.counts);
  }
  clear_origin_head_cache();
}

}  // namespace bm::git
