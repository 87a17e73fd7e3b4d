/*
 * Deletes entries that have not been modified since a cutoff and records what went. The sweep
 * walks down to the requested depth, passes over names that are in use or look secret, puts each
 * remaining candidate through the age check and hands the old ones to the removal, which logs them
 * and adds up their bytes. The same RetentionSweep runs through these steps, so the caps on
 * removals and log lines count across every folder swept with it.
 */
#include "agent/retention_removal.h"

#include <fmt/format.h>
#include <unistd.h>

#include "system/folder_listings.h"
#include "system/log.h"
#include "system/remove_tree.h"
#include "vault/secret_names.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRemovals = 20'000;
constexpr std::size_t kMaxLoggedRemovals = 400;
constexpr std::size_t kMaxAgeEntries = 20'000;
constexpr unsigned kMaxAgeDepth = 6;

std::size_t removals(const RetentionSweep& sweep) { return sweep.removed.size() + sweep.removed_pool_slots.size(); }

// A plain substring match on the whole path: the name "run1" keeps everything below a folder run1,
// and run12 as well.
bool in_use(const RetentionSweep& sweep, const fs::path& path) {
  const std::string text = path.string();
  for (const auto& name : sweep.in_use_names)
    if (text.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace

// Walks the tree with its own stack and stops at the first entry that decides the answer. lstat
// judges a link by its own time and never follows it.
TreeAge tree_age_check(const fs::path& path, RetentionSweep::Time cutoff, bool protect) {
  std::vector<std::pair<fs::path, unsigned>> stack{{path, 0}};
  std::size_t looked = 0;
  while (!stack.empty()) {
    if (looked >= kMaxAgeEntries) return TreeAge::recent;  // too big to prove old: treated as in use
    auto [entry, level] = std::move(stack.back());
    stack.pop_back();
    ++looked;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (protect && vault::secret_kind_word(entry.filename().string())) return TreeAge::protected_name;
    const auto& m = st.st_mtim;
    if (m.tv_nsec < 0 || m.tv_nsec > 999'999'999) return TreeAge::recent;
    // A time equal to the cutoff is old: with a cutoff of 100 s and 500 ns, 100 s and 501 ns is
    // recent.
    if (m.tv_sec > cutoff.seconds || (m.tv_sec == cutoff.seconds && m.tv_nsec > cutoff.nanos)) return TreeAge::recent;
    if (S_ISDIR(st.st_mode) && level < kMaxAgeDepth)
      for (auto& child : system::list_dir_sorted(entry)) stack.emplace_back(std::move(child), level + 1);
  }
  return TreeAge::old;
}

bool remove_file_forced(const fs::path& path, const struct stat& status) {
  if (::unlink(path.c_str()) == 0) return true;
  if (status.st_mode & 0222) return false;
  if (::chmod(path.c_str(), (status.st_mode & 07777) | 0222) != 0) return false;
  return ::unlink(path.c_str()) == 0;
}

void note_removed(RetentionSweep& sweep, const fs::path& path, std::uint64_t bytes, std::string_view kind,
                  bool partial) {
  // Added before the log cap is tested, so the total stays complete after the 400th line.
  sweep.removed_bytes += bytes;
  if (sweep.log_lines >= kMaxLoggedRemovals) return;
  ++sweep.log_lines;
  system::log_line("retention", fmt::format("removed {} {}: {} KB{}", kind, path.string(), bytes / 1024,
                                            partial ? ", some files could not be removed" : ""));
}

void note_kept(RetentionSweep& sweep, const fs::path& path, std::string_view reason) {
  system::log_line("retention", fmt::format("kept {}: {}", path.string(), reason));
  sweep.kept.push_back(path);
}

bool remove_entry(RetentionSweep& sweep, const fs::path& path, std::string_view kind) {
  if (removals(sweep) >= kMaxRemovals) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  std::uint64_t bytes = 0;
  bool partial = false;
  if (!S_ISDIR(st.st_mode)) {
    if (!remove_file_forced(path, st)) return false;
    // st_blocks counts units of 512 bytes, so this is disk space used, not file length: 8 blocks
    // give 4096.
    bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
  } else {
    auto removal = system::remove_tree(path);
    bytes = removal.freed;
    struct stat after {};
    partial = removal.partial && ::stat(path.c_str(), &after) == 0;
  }
  note_removed(sweep, path, bytes, kind, partial);
  sweep.removed.emplace_back(path, bytes);
  return true;
}

std::size_t sweep_folder(RetentionSweep& sweep, const fs::path& folder, unsigned depth, std::string_view kind,
                         bool protect) {
  std::size_t count = 0;
  for (const auto& entry : system::list_dir_sorted(folder)) {
    // Tested for each entry because a nested call may have used up the cap.
    if (removals(sweep) >= kMaxRemovals) return count;
    if (protect && vault::secret_kind_word(entry.filename().string())) continue;
    if (in_use(sweep, entry)) continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (depth <= 1) {
      if (tree_age_check(entry, sweep.cutoff, protect) == TreeAge::old && remove_entry(sweep, entry, kind)) ++count;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    std::size_t below = sweep_folder(sweep, entry, depth - 1, kind, protect);
    count += below;
    // rmdir only succeeds on an empty folder, so it doubles as the emptiness test. Three files
    // removed from a folder that is then empty count as 4; a folder that was already empty has
    // below == 0 and stays.
    if (below > 0 && ::rmdir(entry.c_str()) == 0) ++count;
  }
  return count;
}

}  // namespace bm::agent
