/*
 * Answers questions about a repository's worktrees from the files below its common folder.
 * worktree_list_porcelain builds the text of git's porcelain list, with the main worktree first
 * and the linked ones sorted by path, and returns nothing where git might print something else.
 * worktree_list_stamp hashes the state of the files such a list depends on, using two
 * mutex-guarded maps to avoid reading unchanged texts and folders again. nothing_to_prune tells
 * whether git's prune would find no work, and says false in doubt.
 */
#include "git/git_read_worktrees.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "git/git_read_config.h"
#include "git/git_read_files.h"
#include "git/git_read_refs.h"
#include "system/hash.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

constexpr std::uint64_t kHeadLimit = 4'096;
constexpr std::uint64_t kLockedLimit = 4'096;
constexpr std::uint64_t kGitdirLimit = 16'384;
const std::string kZeroId(40, '0');

std::optional<std::string> text_of(const std::string& path, std::uint64_t limit) {
  auto text = read_capped_text(path, limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders by unsigned bytes, a shorter path before one it begins. With ignore_case only ASCII
// letters are folded, so "/w/A" and "/w/a" compare equal.
int compare_paths(const std::string& a, const std::string& b, bool ignore_case) {
  if (!ignore_case) return a.compare(b);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(lower(a[i])), y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A character git would quote in a printed path.
bool needs_quoting(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127 || c == '"' || c == '\\') return true;
    // U+0080 to U+009F are control characters too, encoded as C2 80 to C2 9F. C2 A0 and above
    // pass.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// Writes size, seconds, nanoseconds and inode as "12:1700000000.5:99". The text has to equal what
// file_stamp gives for the same file, as stamped_text uses both.
std::string stamp_of(const struct stat& info) {
  long long seconds = info.st_mtim.tv_sec;
  long long nanos = info.st_mtim.tv_nsec;
  if (seconds < 0) seconds = nanos = 0;
  return std::to_string(info.st_size) + ":" + std::to_string(seconds) + "." + std::to_string(nanos) + ":" +
         std::to_string(info.st_ino);
}

// The texts stamped_text read, by path, while the file's stamp holds; git replaces these
// files through a renamed lock file, a new inode.
std::mutex g_texts_mutex;
std::map<std::string, std::pair<std::string, std::string>> g_texts;  // guarded by g_texts_mutex

// The file's stamp as file_stamp gives it appended to out, and its text as text_of reads
// it: from memory after one look when the stamp is the one it was read under.
std::optional<std::string> stamped_text(const std::string& path, std::uint64_t limit, std::string& out) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    out += "-";
    return std::nullopt;
  }
  // Only a regular file is served from memory: for a symlink lstat describes the link, and its
  // target could change unseen.
  if (S_ISREG(info.st_mode)) {
    std::string stamp = stamp_of(info);
    std::lock_guard lock(g_texts_mutex);
    auto it = g_texts.find(path);
    if (it != g_texts.end() && it->second.first == stamp) {
      out += stamp;
      return it->second.second;
    }
  }
  // Cleared so that a link count of 0 afterwards shows the file was never opened; the values from
  // lstat would hide that.
  info = {};
  auto text = read_capped_text(path, limit, &info);
  if (!text && is_not_found(text.error())) {
    out += "-";
    return std::nullopt;
  }
  if (info.st_nlink == 0) {
    out += file_stamp(path);
  } else {
    out += stamp_of(info);
  }
  if (!text) return std::nullopt;
  // Kept under the status of the file the text was read from, so a replacement after the lstat
  // cannot pair an old stamp with a new text.
  if (info.st_nlink != 0) {
    std::lock_guard lock(g_texts_mutex);
    if (g_texts.size() >= 4'096) g_texts.clear();
    g_texts[path] = {stamp_of(info), *text};
  }
  return std::move(*text);
}

// One linked worktree: its path, and the finished lines printed below it.
struct Linked {
  std::string path;
  std::string lines;
};

}  // namespace

// Appends the stamp and text of a worktree's HEAD and, when it names a branch, the stamp of that
// branch's loose file. A commit rewrites the branch file and leaves HEAD alone, so HEAD by itself
// would miss it. The closing bar is added even when HEAD is absent.
void head_stamp(const std::string& common_dir, const std::string& admin_dir, std::string& out) {
  std::string head = read::join(admin_dir, "HEAD");
  if (auto text = stamped_text(head, kHeadLimit, out)) {
    out += *text;
    std::string_view trimmed = read::trim_blanks(*text);
    if (trimmed.starts_with("ref: ")) {
      std::string_view target = read::trim_blanks(trimmed.substr(5));
      if (is_plain_ref_name(target)) out += file_stamp(read::join(common_dir, target));
    }
  }
  out += "|";
}

namespace {

// The sorted entry names of a worktrees folder, kept while the folder's own stamp holds:
// adding, removing or renaming an entry changes its time.
std::mutex g_names_mutex;
std::map<std::string, std::pair<std::string, std::vector<std::string>>> g_names;  // guarded by g_names_mutex

std::optional<std::vector<std::string>> worktree_names(const std::string& folder, const std::string& stamp) {
  auto& mutex = g_names_mutex;
  auto& kept = g_names;
  // "-" stands for no folder, a state with no inode or time to recognise it by, so it is neither
  // looked up nor stored.
  if (stamp != "-") {
    std::lock_guard lock(mutex);
    auto it = kept.find(folder);
    if (it != kept.end() && it->second.first == stamp) return it->second.second;
  }
  auto listing = read::list_folder(folder);
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& name : listing->names) names.push_back(system::utf8_lossy(name));
  std::sort(names.begin(), names.end());
  // The stamp is taken again after listing. If an entry came or went meanwhile the two differ, and
  // the names are returned but not kept.
  if (stamp != "-" && file_stamp(folder) == stamp) {
    std::lock_guard lock(mutex);
    if (kept.size() >= 1'024) kept.clear();
    kept[folder] = {stamp, names};
  }
  return names;
}

}  // namespace

void clear_worktree_stamp_memory() {
  {
    std::lock_guard lock(g_names_mutex);
    std::map<std::string, std::pair<std::string, std::vector<std::string>>>().swap(g_names);
  }
  std::lock_guard lock(g_texts_mutex);
  std::map<std::string, std::pair<std::string, std::string>>().swap(g_texts);
}

// Collects the state of every source in a fixed order and hashes it. Branches without a loose file
// are covered by the stamp of packed-refs.
std::string worktree_list_stamp(const std::string& common_dir) {
  std::string text;
  head_stamp(common_dir, common_dir, text);
  for (const char* name : {"packed-refs", "config"}) text += file_stamp(read::join(common_dir, name));
  std::string worktrees = read::join(common_dir, "worktrees");
  std::string folder_stamp = file_stamp(worktrees);
  text += folder_stamp;
  if (auto names = worktree_names(worktrees, folder_stamp)) {
    for (const auto& name : *names) {
      std::string admin = read::join(worktrees, name);
      text += "\n" + name + "|";
      head_stamp(common_dir, admin, text);
      // The call appends the file's stamp to text while it runs and the returned reason is added
      // after it, so both enter the hash.
      text += stamped_text(read::join(admin, "locked"), kLockedLimit, text).value_or("");
      // This stamp is thrown away: the path in gitdir is what counts, so rewriting the same path
      // leaves the hash unchanged.
      std::string gitdir_stamp;
      std::string gitdir = stamped_text(read::join(admin, "gitdir"), kGitdirLimit, gitdir_stamp).value_or("");
      text += gitdir;
      // Stamps the file gitdir points to, in the checkout itself, so that deleting or moving the
      // checkout shows.
      text += file_stamp(std::string(read::trim_blanks(gitdir)));
    }
  }
  return system::sha256_hex(text);
}

// Gives the lines below "worktree": the commit, then either the branch or "detached". The caller
// must put the path line before them.
std::optional<std::string> worktree_head_lines(const RepoLayout& layout, const std::string& admin_dir) {
  auto head = read_ref_file(read::join(admin_dir, "HEAD"));
  if (!head || head->kind == RefValue::Kind::missing) return std::nullopt;
  if (head->kind == RefValue::Kind::direct) return fmt::format("HEAD {}\ndetached\n", head->text);
  // The branch of another worktree is read in the common folder, as git does.
  RepoLayout of_admin = layout;
  // With git_dir swapped, HEAD and the like are read from that worktree's folder, while common_dir
  // still serves the branches.
  of_admin.git_dir = admin_dir;
  RefLookup lookup = resolve_git_ref(of_admin, head->text);
  if (lookup.unreadable()) return std::nullopt;
  if (lookup.found()) return fmt::format("HEAD {}\nbranch {}\n", lookup.ref.id, head->text);
  // Not found can mean a branch without commits or a ref that dangles. Only the first has a fixed
  // form in git's list.
  Presence presence = ref_presence(of_admin, head->text);
  if (presence == Presence::unreadable) return std::nullopt;
  if (presence == Presence::present) return refuse_read("a dangling branch in the worktree list"), std::nullopt;
  // A branch without commits is listed with an id of forty zeros.
  return fmt::format("HEAD {}\nbranch {}\n", kZeroId, head->text);
}

std::optional<std::string> worktree_list_porcelain(const RepoLayout& layout, const std::vector<ConfigEntry>& entries) {
  auto ignorecase_value = last_config_value(entries, "core.ignorecase");
  bool ignore_case = false;
  // Unset compares paths with case. Other spellings git accepts, such as "yes" or "1", are refused
  // rather than interpreted.
  if (ignorecase_value) {
    if (*ignorecase_value == "true")
      ignore_case = true;
    else if (*ignorecase_value != "false")
      return refuse_read("core.ignorecase spelled other than true or false"), std::nullopt;
  }
  const std::string& common = layout.common_dir;
  // The main worktree is the folder holding .git: "/src/app/.git" gives "/src/app". A bare
  // repository has no such ending, and "/.git" alone would leave an empty path.
  if (!system::is_valid_utf8(common) || common.size() <= 5 || !common.ends_with("/.git")) return std::nullopt;
  std::string main_path = common.substr(0, common.size() - 5);
  if (needs_quoting(main_path)) return std::nullopt;
  auto main_lines = worktree_head_lines(layout, common);
  if (!main_lines) return std::nullopt;

  std::vector<Linked> linked;
  std::string worktrees = read::join(common, "worktrees");
  if (auto listing = read::list_folder(worktrees)) {
    if (listing->unreadable_entry) return std::nullopt;
    for (const auto& name : listing->names) {
      std::string admin = read::join(worktrees, name);
      if (!read::is_folder_here(admin)) return refuse_read("an odd entry in the worktree list"), std::nullopt;
      std::string locked_line;
      std::string locked_path = read::join(admin, "locked");
      bool locked = read::exists_here(locked_path);
      if (locked) {
        auto reason_text = text_of(locked_path, kLockedLimit);
        if (!reason_text) return std::nullopt;
        std::string_view reason = read::trim_blanks(*reason_text);
        // A lock without a reason prints the bare word "locked"; otherwise the reason follows on
        // the same line.
        if (reason.empty()) {
          locked_line = "locked\n";
        } else {
          for (unsigned char c : reason) {
            if (c < 32 || c > 126 || c == '"' || c == '\\') {
              return refuse_read("a locked entry whose reason git quotes"), std::nullopt;
            }
          }
          locked_line = fmt::format("locked {}\n", reason);
        }
      }
      auto gitdir_text = text_of(read::join(admin, "gitdir"), kGitdirLimit);
      if (!gitdir_text || gitdir_text->empty()) return std::nullopt;
      std::string_view gitdir = *gitdir_text;
      if (gitdir.ends_with('\n')) gitdir.remove_suffix(1);
      if (!gitdir.ends_with("/.git")) return std::nullopt;
      std::string path(gitdir.substr(0, gitdir.size() - 5));
      // If the checkout's .git file is gone, git adds a "prunable" line that is not built here.
      if (!path.starts_with('/') || needs_quoting(path) || !read::exists_followed(std::string(gitdir))) {
        return refuse_read("a relative or prunable entry in the worktree list"), std::nullopt;
      }
      auto real = canonical_path(path);
      if (!real) return std::nullopt;
      if (*real != path) return refuse_read("a worktree path that is not its real path"), std::nullopt;
      auto lines = worktree_head_lines(layout, admin);
      if (!lines) return std::nullopt;
      // While a worktree is being added git holds a lock on it and its HEAD is still zeros. A
      // locked worktree on a branch without commits looks the same and is refused too.
      if (locked && lines->starts_with("HEAD " + kZeroId + "\n")) {
        return refuse_read("a locked entry whose checkout is not filled yet"), std::nullopt;
      }
      linked.push_back({std::move(path), *lines + locked_line});
    }
  }
  if (linked.size() >= 2) {
    std::sort(linked.begin(), linked.end(),
              [&](const Linked& a, const Linked& b) { return compare_paths(a.path, b.path, ignore_case) < 0; });
    // After sorting, equal paths are neighbours. Their order would be arbitrary, so even one such
    // pair leaves the list to git.
    for (size_t i = 1; i < linked.size(); ++i) {
      if (compare_paths(linked[i - 1].path, linked[i].path, ignore_case) == 0) {
        return refuse_read("worktree paths equal but for case"), std::nullopt;
      }
    }
  }
  // The lines already end in a line feed, so the extra one makes the blank line that closes each
  // block.
  std::string text = fmt::format("worktree {}\n{}\n", main_path, *main_lines);
  for (const auto& entry : linked) text += fmt::format("worktree {}\n{}\n", entry.path, entry.lines);
  return text;
}

// True only if each entry is one git's prune would leave alone. Anything unreadable or unusual
// gives false, so the caller does not skip a prune that has work.
bool nothing_to_prune(const RepoLayout& layout) {
  std::string worktrees = read::join(layout.common_dir, "worktrees");
  bool missing = false;
  auto listing = read::list_folder(worktrees, &missing);
  // No worktrees folder means nothing to prune; a folder that exists but cannot be listed gives
  // false.
  if (!listing) return missing;
  // git removes an empty worktrees folder when it prunes.
  if (listing->names.empty()) return false;
  std::set<std::string> seen;
  for (const auto& name : listing->names) {
    std::string admin = read::join(worktrees, name);
    if (!read::is_folder_followed(admin)) return false;
    auto text = system::posix::read_file(read::join(admin, "gitdir"));
    if (!text || !system::is_valid_utf8(*text)) return false;
    std::string_view gitdir = *text;
    if (gitdir.ends_with('\n')) gitdir.remove_suffix(1);
    if (gitdir.empty() || !gitdir.starts_with('/') || gitdir.find('\\') != std::string_view::npos) return false;
    std::string path(gitdir);
    // Prune keeps a locked entry even when its checkout is gone, as with one on a removable drive,
    // so only unlocked entries need the file to be there.
    if (!read::exists_here(read::join(admin, "locked")) && !read::is_regular_followed(path)) return false;
    auto real = canonical_path(path);
    // Two entries for one checkout count as work, because prune removes duplicates. Real paths are
    // compared so that a symlink does not hide a pair; the written path serves when no real one
    // can be found.
    if (!seen.insert(real ? *real : path).second) return false;
  }
  return true;
}

}  // namespace bm::git
