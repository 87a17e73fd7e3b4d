/*
 * Builds the review of a working tree's uncommitted changes: the file list from git, a short
 * content hash per file, and the stored viewed marks checked against those hashes. review_changes
 * leads the way through root, list, cut, hashes and marks, in that order, because marks can be
 * judged only once the hashes are there. A mark is itself a hash, so a file counts as viewed while
 * its present hash equals the mark. Paths whose mark was dropped stay in process memory, shared by
 * all reviews under one mutex. The JSON functions turn the result into the window's form.
 */
#include "git/change_review.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <set>

#include "git/command.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/viewed_marks.h"
#include "reliability/process.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;

// Bounds the cost of one review, since each listed file may need a git diff of its own.
constexpr std::size_t kReviewedFiles = 400;
// 8 MiB. A file of exactly this size is still read; one byte more and compute_hash uses size and
// time instead.
constexpr std::uint64_t kMaxHashedNewBytes = 8'388'608;

// Repository key → paths whose mark was dropped because the file changed after it was
// viewed. Memory only.
struct ChangedAgain {
  // review_changes takes this after viewed_marks_mutex; code that needs both must keep that order
  // or risk a deadlock.
  std::mutex mutex;
  std::map<std::string, std::set<std::string>> paths;  // guarded by mutex
};

// The instance is made on first use, which the language makes thread-safe; its paths still need
// the mutex.
ChangedAgain& changed_again() {
  static ChangedAgain instance;
  return instance;
}

struct FileMeta {
  std::uint64_t size = 0;
  std::optional<ModTime> modified;
};

// A failed stat gives none, which is the normal case for a deleted file.
std::optional<FileMeta> file_meta(const fs::path& path) {
  auto info = system::posix::stat(path);
  if (!info) return std::nullopt;
  return FileMeta{static_cast<std::uint64_t>(info->st_size), modification_time(*info)};
}

// HEAD is part of the key because a new commit changes the diff while the file stays untouched.
// With head abc, a modified file of 120 bytes and time 5.5 gives "abc M 120 5.5", and a deleted
// one gives "abc D - 0".
std::string hash_key(const std::string& head, char state, const std::optional<FileMeta>& meta) {
  return fmt::format("{} {} {} {}", head, state, meta ? std::to_string(meta->size) : std::string("-"),
                     modification_time_text(meta ? meta->modified : std::nullopt));
}

// The later core.quotepath=true overrides the false that git_command puts in front. No colour and
// no external diff tool keep the user's settings from changing the hashed text. The state letter
// is the hash prefix, so the same diff under another state hashes differently.
std::optional<std::string> diff_hash(const std::string& root, const ChangedFile& file) {
  reliability::ChildCommand command = git_command({"--no-optional-locks", "-c", "core.quotepath=true", "diff", "HEAD",
                                                   "--no-color", "--no-renames", "--no-ext-diff", "--", file.path},
                                                  root);
  // The diff is hashed as git writes it for the user's own locale.
  std::erase_if(command.env_set, [](const auto& entry) { return entry.first == "LC_ALL"; });
  command.env_remove.push_back("LC_ALL");
  auto outcome = reliability::run_to_end(command);
  if (!outcome || !outcome->success) return std::nullopt;
  return review_hash(std::string_view(&file.state, 1), system::utf8_lossy(outcome->stdout_bytes));
}

// Added and untracked files are hashed from their own bytes, as an untracked file has no diff
// against HEAD. Other states go through git diff, which also works when the file is gone from
// disk.
std::optional<std::string> compute_hash(const std::string& root, const ChangedFile& file, const fs::path& abs,
                                        const std::optional<FileMeta>& meta) {
  if (file.state == 'A' || file.state == 'U') {
    if (!meta) return std::nullopt;
    // A big new file is never read: its size and time stand for its content.
    if (meta->size > kMaxHashedNewBytes) {
      return review_hash("new", fmt::format("{} {}", meta->size, modification_time_text(meta->modified)));
    }
    auto bytes = system::posix::read_file(abs);
    if (!bytes) return std::nullopt;
    return review_hash("new", *bytes);
  }
  return diff_hash(root, file);
}

// On failure the hash stays empty and nothing is cached, so the next review tries again.
void fill_hash(const std::string& root, const std::string& head, ChangedFile& file) {
  fs::path abs = fs::path(root) / file.path;
  std::optional<FileMeta> meta = file_meta(abs);
  std::string key = hash_key(head, file.state, meta);
  ReviewCacheEntry cached = review_cache_lookup(abs.string());
  // The key always contains its separating spaces, so an entry with an empty hash_key cannot
  // match.
  if (cached.hash_key == key) {
    file.hash = cached.hash;
    return;
  }
  auto hash = compute_hash(root, file, abs, meta);
  if (!hash) return;
  review_cache_store(abs.string(), [&](ReviewCacheEntry& entry) {
    entry.hash_key = key;
    entry.hash = *hash;
  });
  // The move comes after the store, whose callback copies from hash.
  file.hash = std::move(*hash);
}

}  // namespace

// The NUL keeps prefix and content apart: "ab" with "c" and "a" with "bc" hash differently. Its
// length is given because a view of a bare "\0" would be empty.
std::string review_hash(std::string_view prefix, std::string_view content) {
  return system::digest_hex(system::sha256_digest({prefix, std::string_view("\0", 1), content}), 8);
}

// 12 seconds and 500000000 nanoseconds give "12.5". Times before 1970 give "0", as a missing time
// does. The text is part of cache keys and of big files' hashes, so another format would make both
// stop matching.
std::string modification_time_text(const std::optional<ModTime>& modified) {
  if (!modified) return "0";
  double seconds = static_cast<double>(modified->seconds) + static_cast<double>(modified->nanoseconds) / 1e9;
  if (!(seconds >= 0)) return "0";
  std::array<char, 400> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

std::optional<ChangeReview> review_changes(const fs::path& marks_folder, const fs::path& folder) {
  auto root = repo_root(folder);
  if (!root) return std::nullopt;
  auto all = list_changes(*root);
  if (!all) return std::nullopt;

  ChangeReview review;
  review.total = all->size();
  if (all->size() > kReviewedFiles) all->resize(kReviewedFiles);
  review.list = std::move(*all);

  // Read once, so that every cache key of this review names the same commit. In a repository
  // without commits the text is empty.
  std::string head = first_line(run_git({"rev-parse", "--verify", "--quiet", "HEAD"}, *root));
  // Hashing runs before the locks are taken, so slow git diffs do not hold up other users of the
  // marks.
  for (auto& file : review.list) fill_hash(*root, head, file);

  review.root = plain_path_string(*root);
  const std::string& rkey = review.root;
  std::set<std::string> kept;
  for (const auto& file : review.list) kept.insert(file.path);
  {
    // Held from the read to the write, so that a change made under the same mutex in between is
    // not overwritten.
    std::lock_guard marks_lock(viewed_marks_mutex());
    ViewedMarks marks = read_viewed_marks(marks_folder);
    ChangedAgain& again = changed_again();
    std::lock_guard again_lock(again.mutex);

    std::size_t forgotten = 0;
    for (auto it = again.paths.begin(); it != again.paths.end();) {
      // Keys are folder paths, so one that no longer answers stat stands for a removed worktree.
      // The current key is spared.
      if (it->first != rkey && !system::posix::stat(it->first)) {
        it = again.paths.erase(it);
        ++forgotten;
      } else {
        ++it;
      }
    }
    if (forgotten > 0) {
      system::log_line("changes", fmt::format("forgot changed-again files of {} removed worktree(s)", forgotten));
    }

    auto& mine = marks[rkey];
    // The code below only removes marks, so a smaller size is enough to tell that they must be
    // written back.
    std::size_t before = mine.size();
    // When the list was cut, marks of files beyond the cut must stay.
    if (review.total <= kReviewedFiles)
      std::erase_if(mine, [&](const auto& mark) { return !kept.contains(mark.first); });
    auto& flagged = again.paths[rkey];
    // Unlike the marks, these flags are pruned even when the list was cut.
    std::erase_if(flagged, [&](const std::string& path) { return !kept.contains(path); });

    for (auto& file : review.list) {
      auto mark = mine.find(file.path);
      if (mark != mine.end()) {
        // With mark a1 and hash b2 the mark goes and the path is flagged. Later reviews find no
        // mark but still the flag, until a mark of b2 makes the file viewed and clears it. An
        // empty hash proves no change, so the mark stays.
        if (mark->second == file.hash) {
          file.viewed = true;
          flagged.erase(file.path);
        } else if (!file.hash.empty()) {
          mine.erase(mark);
          flagged.insert(file.path);
          system::log_line("changes", fmt::format("{} in {} changed again after it was viewed", file.path, rkey));
        }
      }
      file.again = flagged.contains(file.path);
    }
    // The lookup above created the set if it was missing, so an empty one is removed; flagged must
    // not be used after this.
    if (flagged.empty()) again.paths.erase(rkey);
    if (mine.size() != before) write_viewed_marks(marks_folder, std::move(marks), rkey);
  }
  review.paused = paused_operation(*root);
  return review;
}

void forget_review_caches() {
  clear_review_cache();
  // Declared before the lock, so the old sets are destroyed after the mutex is released. The
  // stored viewed marks are not touched.
  std::map<std::string, std::set<std::string>> dropped;
  ChangedAgain& again = changed_again();
  std::lock_guard lock(again.mutex);
  dropped.swap(again.paths);
}

namespace {

// Null keeps an unknown count apart from a real 0.
Json optional_count(const std::optional<std::uint64_t>& count) { return count ? Json(*count) : Json(nullptr); }

}  // namespace

Json to_json(const ChangedFile& file) {
  return Json{{"path", file.path},
              {"state", std::string(1, file.state)},
              {"added", optional_count(file.added)},
              {"removed", optional_count(file.removed)},
              {"viewed", file.viewed},
              {"again", file.again},
              {"hash", file.hash}};
}

Json to_json(const PausedOperation& paused) {
  return Json{{"operation", paused.operation}, {"unmerged", paused.unmerged}, {"conflicted", paused.conflicted}};
}

Json to_json(const ChangeReview& review) {
  Json list = Json::array();
  for (const auto& file : review.list) list.push_back(to_json(file));
  return Json{{"root", review.root},
              {"list", std::move(list)},
              {"total", review.total},
              {"paused", review.paused ? to_json(*review.paused) : Json(nullptr)}};
}

Json change_review_json(const std::optional<ChangeReview>& review) { return review ? to_json(*review) : Json(nullptr); }

}  // namespace bm::git
