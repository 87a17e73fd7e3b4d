/*
 * Keeps numbered worktrees under a project's .pool folder for reuse, so that new work can take
 * over an existing checkout. A slot is created on a branch, later parked with a detached HEAD and
 * an idle marker in its git folder, and then claimed for another branch or pruned. The folders and
 * markers on disk are the whole state, shared between processes: mkdir reserves a number and
 * deleting the marker claims a slot. The in-process mutex covers creation only. Creating, claiming
 * and pruning first clear away orphans, the folders whose git link is missing or leads nowhere.
 */
#include "git/worktree_pool.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>

#include "git/command.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree_processes.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/shared_value.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTag = "worktree";
constexpr std::size_t kFallbackPoolSize = 7;
constexpr auto kSlotGrace = 2s;
// How long an empty slot folder is taken for another process's reservation before it counts as an
// orphan.
constexpr auto kReservationAge = 120s;
// Marker content that says git clean succeeded at parking; any other content makes the claimer
// clean the slot itself.
constexpr std::string_view kCleanMark = "clean\n";
constexpr std::string_view kIndexNoise = ".metadata_never_index";

// Zero means not configured: pool_size then answers 7 where a .pool folder exists and 0 elsewhere.
// Relaxed access is enough because no other data is published along with the number.
std::atomic<std::size_t> g_pool_size{0};

// Numbering and creating slots of any project, one call at a time in this process.
std::mutex& pool_mutex() {
  static std::mutex mutex;
  return mutex;
}

system::SharedValue<BuildCachePruneStarter>& prune_starter() {
  static system::SharedValue<BuildCachePruneStarter> instance;
  return instance;
}

void start_build_cache_prune(const fs::path& slot, std::string_view reason) {
  BuildCachePruneStarter start = prune_starter().get();
  if (start) start(slot, reason);
}

// Git past the in-process reader, under the usual time limit.
GitOutput run_git_program(const Args& args, const fs::path& dir) {
  return spawn_git_timed(args, dir, git_time_limit());
}

// Only "no such file" counts; a permission error does not prove that the path is gone. lstat makes
// a dangling link count as present.
bool is_gone(const fs::path& path) {
  auto info = system::posix::lstat(path);
  return !info && info.error().kind == system::IoError::Kind::os && info.error().os_error == ENOENT;
}

// The whole name must be a number that fits 64 bits, with one optional leading plus. "3", "03" and
// "+3" all give 3, while "3a", "-1" and an overflowing number give none.
std::optional<std::uint64_t> slot_number(std::string_view name) {
  if (!system::is_valid_utf8(name)) return std::nullopt;
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// Removes a `.pool` this call created, unless something else now lives in it.
void undo_pool_folder(const fs::path& pool, bool existed) {
  if (existed) return;
  std::error_code error;
  for (fs::directory_iterator it(pool, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != kIndexNoise) return;
  }
  if (error) return;
  fs::remove(pool / kIndexNoise, error);
  // Plain remove refuses a folder that is not empty, so a slot another process reserves after the
  // scan survives.
  fs::remove(pool, error);
}

void prune_worktree_records(const fs::path& repo) { run_git({"worktree", "prune"}, repo); }

// Without -x git keeps ignored files, so build output stays in the slot for its next use.
// Submodule recursion is switched off for this command.
GitOutput clean_slot(const fs::path& slot) { return run_git({"-c", "submodule.recurse=false", "clean", "-fdq"}, slot); }

bool folder_is_empty(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  return !error && it == fs::directory_iterator();
}

// Gives none when the folder cannot be read or its time lies in the future; prune_orphan_slots
// treats that as too young to delete.
std::optional<std::chrono::seconds> folder_age(const fs::path& folder) {
  auto info = system::posix::lstat(folder);
  if (!info) return std::nullopt;
  auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info->st_mtim.tv_sec) +
                                                        std::chrono::nanoseconds(info->st_mtim.tv_nsec));
  auto now = std::chrono::system_clock::now();
  if (modified > now) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified);
}

// After a checkout that failed for the slot's own reasons: the slot goes so that it is
// not claimed again.
void remove_broken_slot(const fs::path& slot, const fs::path& git_dir) {
  // Processes are stopped before the deletion, so that they do not keep writing into the folder.
  stop_worktree_processes(slot, "its pool slot is broken", kSlotGrace);
  std::error_code error;
  fs::remove_all(slot, error);
  // The git folder of a linked worktree is <repo>/.git/worktrees/<id>, so /r/.git/worktrees/3
  // leads to /r.
  fs::path repo = git_dir.parent_path().parent_path().parent_path();
  std::error_code probe;
  if (fs::exists(git_dir.parent_path(), probe) && fs::exists(git_dir.parent_path().parent_path(), probe) &&
      fs::exists(repo, probe)) {
    prune_worktree_records(repo);
  }
  if (error) {
    system::log_line(kTag, fmt::format("could not remove broken pool slot {}: {}", slot.string(), error.message()));
  } else if (is_gone(slot)) {
    system::log_line(kTag, fmt::format("removed broken pool slot {} so it is not claimed again", slot.string()));
  } else {
    system::log_line(kTag, fmt::format("could not fully remove broken pool slot {}", slot.string()));
  }
}

}  // namespace

std::size_t worktree_pool_size() { return g_pool_size.load(std::memory_order_relaxed); }
void set_worktree_pool_size(std::size_t size) { g_pool_size.store(size, std::memory_order_relaxed); }

std::size_t pool_size(const fs::path& project_worktrees) {
  std::size_t configured = worktree_pool_size();
  if (configured != 0) return configured;
  std::error_code error;
  return fs::is_directory(project_worktrees / ".pool", error) ? kFallbackPoolSize : 0;
}

void set_build_cache_prune_starter(BuildCachePruneStarter starter) {
  prune_starter().set(std::move(starter));
}

// A missing .pool gives an empty list, and entries that are no folder or no number are skipped.
// The ascending order matters to callers: claiming starts at the lowest number and pruning removes
// from the highest.
std::vector<PoolSlot> list_pool_slots(const fs::path& project_worktrees) {
  std::vector<PoolSlot> slots;
  std::error_code error;
  for (fs::directory_iterator it(project_worktrees / ".pool", error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (!fs::is_directory(it->path(), kind)) continue;
    if (auto number = slot_number(it->path().filename().native())) slots.push_back({*number, it->path()});
  }
  std::sort(slots.begin(), slots.end(), [](const PoolSlot& a, const PoolSlot& b) {
    // "3" and "03" share a number, so the folder decides between them and keeps the order stable.
    return a.number != b.number ? a.number < b.number : a.folder < b.folder;
  });
  return slots;
}

// Callers delete broken slots, so doubt counts as healthy: another lstat error, a .git that is a
// real folder, or a link that cannot be read all give false. Broken means no .git entry, a slot
// that is not a folder, or a link whose target cannot be reached by stat.
bool slot_is_broken(const fs::path& slot) {
  auto info = system::posix::lstat(slot / ".git");
  if (!info) {
    int code = info.error().os_error;
    return info.error().kind == system::IoError::Kind::os && (code == ENOENT || code == ENOTDIR);
  }
  if (S_ISDIR(info->st_mode)) return false;
  auto git_dir = slot_git_dir(slot);
  if (!git_dir) return false;
  return !system::posix::stat(*git_dir).has_value();
}

// Looks at the text only, not at the disk. "/w/.pool/3/" is a slot, while "/w/.pool/3/src" is not,
// because .pool must be the direct parent. The last component need not be a number.
bool is_pool_slot_path(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.ends_with('/')) text.pop_back();
  size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash + 1 == text.size()) return false;
  std::string_view before = std::string_view(text).substr(0, slash);
  return before == ".pool" || before.ends_with("/.pool");
}

bool pool_slot_is_idle(std::string_view path) {
  if (!is_pool_slot_path(path)) return false;
  auto git_dir = slot_git_dir(fs::path(path));
  return git_dir && system::posix::lstat(*git_dir / kPoolIdleMarker).has_value();
}

// A slot's folder name is only a number, so its branch is used as the label when HEAD names one. A
// detached slot and other paths get their last component, and a path without one, such as "/",
// comes back unchanged.
std::string worktree_label(std::string_view path) {
  if (is_pool_slot_path(path)) {
    if (auto git_dir = slot_git_dir(fs::path(path))) {
      if (auto head = system::posix::read_file(*git_dir / "HEAD")) {
        std::string_view line = system::trim(*head);
        constexpr std::string_view kBranchRef = "ref: refs/heads/";
        if (line.starts_with(kBranchRef) && line.size() > kBranchRef.size()) {
          return std::string(line.substr(kBranchRef.size()));
        }
      }
    }
  }
  std::string text(path);
  while (text.size() > 1 && (text.ends_with('/') || text.ends_with('\\'))) text.pop_back();
  fs::path name = fs::path(text).filename();
  if (name.empty() || name == "." || name == "..") return std::string(path);
  return name.string();
}

// Gives none when the size is zero, when enough healthy slots exist or when a step fails. The
// mutex keeps threads apart, and mkdir keeps processes apart.
std::optional<fs::path> create_pool_slot(const fs::path& repo, const fs::path& project_worktrees,
                                         const std::string& branch, const std::string& base, std::size_t size) {
  if (size == 0) return std::nullopt;
  std::lock_guard lock(pool_mutex());
  const fs::path pool = project_worktrees / ".pool";
  std::error_code error;
  const bool existed = fs::is_directory(pool, error);
  fs::create_directories(pool, error);
  if (error) return std::nullopt;
  prune_orphan_slots(project_worktrees, repo);

  // Names another process took, or that are no folder, while this call looked.
  std::set<std::uint64_t> taken;
  fs::path slot;
  std::size_t healthy = 0;
  for (;;) {
    std::vector<PoolSlot> slots = list_pool_slots(project_worktrees);
    // Broken slots do not use up the pool size, but their numbers stay taken below.
    healthy = static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const PoolSlot& s) { return !slot_is_broken(s.folder); }));
    if (healthy >= size) {
      undo_pool_folder(pool, existed);
      return std::nullopt;
    }
    for (const auto& s : slots) taken.insert(s.number);
    // The lowest gap is used: with 1, 2 and 4 taken, the new slot is 3.
    std::uint64_t number = 1;
    while (taken.contains(number)) ++number;
    slot = pool / std::to_string(number);
    // mkdir fails if the name exists, so two processes cannot both reserve a number.
    // create_directories would not report that case as an error.
    if (::mkdir(slot.c_str(), 0777) == 0) break;
    int code = errno;
    if (code == EEXIST) {
      // The name may belong to something list_pool_slots skips, such as a plain file; without
      // remembering it the loop would try the same number forever.
      taken.insert(number);
      continue;
    }
    system::log_line(kTag, fmt::format("could not reserve pool slot {}: {}", slot.string(), os_error_text(code)));
    undo_pool_folder(pool, existed);
    return std::nullopt;
  }

  // Git refuses to add a worktree at a path that a stale record still claims, as after a slot
  // folder was deleted by hand.
  prune_worktree_records(repo);
  // Git accepts the reserved folder because it exists but is empty.
  GitOutput added = run_git({"worktree", "add", "--no-track", "-b", branch, plain_path_string(slot), base}, repo);
  if (!added.ok) {
    // Frees the number again and leaves no half-made slot behind.
    fs::remove_all(slot, error);
    undo_pool_folder(pool, existed);
    system::log_line(kTag, fmt::format("could not add pool slot {} on {} from '{}': {}", slot.string(), branch, base,
                                       added.stderr_text));
    return std::nullopt;
  }
  (void)init_slot_submodules(slot);
  system::log_line(kTag, fmt::format("added pool slot {} ({} of {}) on new branch {} from '{}'", slot.string(),
                                     healthy + 1, size, branch, base));
  return slot;
}

// Tries idle slots from the lowest number up until one checks out the new branch. It needs no
// mutex, since the marker settles who gets a slot.
std::optional<fs::path> claim_idle_slot(const fs::path& project_worktrees, const std::string& branch,
                                        const std::string& base) {
  prune_orphan_slots(project_worktrees, std::nullopt);
  for (const auto& slot : list_pool_slots(project_worktrees)) {
    if (slot_is_broken(slot.folder) || !pool_slot_is_idle(slot.folder.native())) continue;
    auto git_dir = slot_git_dir(slot.folder);
    if (!git_dir) continue;
    const fs::path marker = *git_dir / kPoolIdleMarker;
    // Read before the deletion, because the content later decides on cleaning and is written back
    // if the claim is undone.
    std::string mark = system::posix::read_file(marker).value_or("");
    // Only one claimer can delete the marker: that deletion is the claim.
    if (!system::posix::unlink(marker)) continue;
    start_build_cache_prune(slot.folder, "its pool slot is reused");

    GitOutput checkout = run_git(
        {"-c", "submodule.recurse=false", "checkout", "-f", "-q", "--no-track", "-b", branch, base}, slot.folder);
    if (checkout.ok) {
      // A slot parked with the clean mark was already cleaned; otherwise its untracked files go
      // now, after the forced checkout.
      if (mark != kCleanMark) clean_slot(slot.folder);
      (void)init_slot_submodules(slot.folder);
      system::log_line(
          kTag, fmt::format("claimed idle pool slot {} on branch {} from '{}'", slot.folder.string(), branch, base));
      return slot.folder;
    }
    system::log_line(kTag, fmt::format("could not claim pool slot {} on {} from '{}': {}", slot.folder.string(), branch,
                                       base, checkout.stderr_text));
    // Separates a bad request from a bad slot: the checkout cannot succeed if the branch already
    // exists or the base does not lead to a commit.
    bool branch_exists = run_git_program({"rev-parse", "-q", "--verify", "refs/heads/" + branch}, slot.folder).ok;
    bool base_is_commit = run_git_program({"rev-parse", "-q", "--verify", base + "^{commit}"}, slot.folder).ok;
    if (branch_exists || !base_is_commit) {
      // The request was at fault, not the slot: it stays idle for the next mission.
      if (auto restored = system::write_file_atomic(marker, mark); !restored) {
        system::log_line(kTag, fmt::format("could not mark pool slot {} idle again: {}", slot.folder.string(),
                                           restored.error().text()));
      }
      // Stops here because the same request would fail in the other slots too.
      return std::nullopt;
    }
    // Neither cause applies, so the slot itself is blamed and removed, and the loop goes on to the
    // next one.
    remove_broken_slot(slot.folder, *git_dir);
  }
  return std::nullopt;
}

// HEAD is detached first, since git does not let another worktree check out a branch this slot
// still holds. The marker comes last of the git steps: once it exists, any process may claim the
// slot.
[[nodiscard]] std::expected<void, std::string> park_slot(const fs::path& slot) {
  GitOutput detached = run_git({"-c", "submodule.recurse=false", "checkout", "-f", "-q", "--detach", "HEAD"}, slot);
  if (!detached.ok) {
    return std::unexpected(detached.stderr_text.empty() ? std::string("git checkout --detach failed")
                                                        : detached.stderr_text);
  }
  // A failed clean does not stop the parking; it leaves an empty marker, so claim_idle_slot cleans
  // the slot later.
  bool cleaned = clean_slot(slot).ok;
  auto git_dir = slot_git_dir(slot);
  if (!git_dir) return std::unexpected("the slot's git folder could not be read");
  if (auto marked = system::write_file_atomic(*git_dir / kPoolIdleMarker, cleaned ? kCleanMark : ""); !marked) {
    return std::unexpected(fmt::format("could not mark pool slot idle: {}", marked.error().text()));
  }
  system::log_line(kTag, fmt::format("parked pool slot {} for the next mission", slot.string()));
  start_build_cache_prune(slot, "its pool slot is parked");
  return {};
}

std::size_t prune_idle_slots(const fs::path& repo, const fs::path& project_worktrees, std::size_t keep) {
  prune_orphan_slots(project_worktrees, repo);
  std::vector<PoolSlot> idle;
  for (auto& slot : list_pool_slots(project_worktrees)) {
    if (!slot_is_broken(slot.folder) && pool_slot_is_idle(slot.folder.native())) idle.push_back(std::move(slot));
  }
  std::size_t removed = 0;
  // The highest numbers go first: with 1, 2, 4 and 6 idle and keep at 2, slot 6 and then slot 4
  // are removed.
  while (idle.size() > keep) {
    fs::path slot = idle.back().folder;
    idle.pop_back();
    stop_worktree_processes(slot, "prune idle worktree pool slot", kSlotGrace);
    if (!run_git({"worktree", "remove", "--force", plain_path_string(slot)}, repo).ok) {
      std::error_code error;
      // When git refuses, the folder is deleted directly, and the record git still holds for it is
      // pruned afterwards.
      fs::remove_all(slot, error);
      prune_worktree_records(repo);
    }
    // Counts only slots that really disappeared. A slot that stays is logged and not retried in
    // this call.
    if (is_gone(slot)) {
      ++removed;
      system::log_line(kTag, fmt::format("removed idle pool slot {}: more than {} idle", slot.string(), keep));
    } else {
      system::log_line(kTag, fmt::format("could not remove idle pool slot {}", slot.string()));
    }
  }
  return removed;
}

// Takes no lock, so create_pool_slot can call it while holding the pool mutex.
std::size_t prune_orphan_slots(const fs::path& project_worktrees, const std::optional<fs::path>& repo) {
  std::size_t removed = 0;
  for (const auto& slot : list_pool_slots(project_worktrees)) {
    if (!slot_is_broken(slot.folder)) continue;
    if (folder_is_empty(slot.folder)) {
      // Perhaps a number another process has just reserved and not filled yet.
      auto age = folder_age(slot.folder);
      // create_pool_slot leaves its folder empty between mkdir and git worktree add. An empty
      // folder younger than 120 seconds, or of unknown age, is therefore left alone; a broken slot
      // with content is removed at once.
      if (!age || *age < kReservationAge) continue;
    }
    stop_worktree_processes(slot.folder, "its pool slot folder is an orphan", kSlotGrace);
    std::error_code error;
    fs::remove_all(slot.folder, error);
    if (is_gone(slot.folder)) {
      ++removed;
      system::log_line(kTag, fmt::format("removed orphan pool slot {}: it had no git link", slot.folder.string()));
    } else {
      system::log_line(kTag, fmt::format("could not remove orphan pool slot {} yet, will retry: {}",
                                         slot.folder.string(), error ? error.message() : std::string()));
    }
  }
  // A caller without a repository at hand, such as claim_idle_slot, leaves the stale records in
  // place.
  if (repo && removed > 0) prune_worktree_records(*repo);
  return removed;
}

}  // namespace bm::git
