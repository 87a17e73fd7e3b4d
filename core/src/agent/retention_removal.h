#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::agent {

// One run of the retention sweep: what it must leave alone, what it removed and kept.
struct RetentionSweep {
  struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
  };
  std::vector<std::string> in_use_names;  // a path containing one of these is never removed
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> removed;
  std::vector<std::filesystem::path> removed_pool_slots;
  std::vector<std::filesystem::path> kept;
  std::uint64_t removed_bytes = 0;
  Time cutoff;  // modified after this is recent
  std::size_t log_lines = 0;
};

enum class TreeAge { old, recent, protected_name };

// Removes the old candidates at that depth below the folder (1: its own entries) and
// the folders emptied along the way; gives how many entries went.
std::size_t sweep_folder(RetentionSweep& sweep, const std::filesystem::path& folder, unsigned depth,
                         std::string_view kind, bool protect);
// Removes one file, link or whole folder and records it.
bool remove_entry(RetentionSweep& sweep, const std::filesystem::path& path, std::string_view kind);
void note_removed(RetentionSweep& sweep, const std::filesystem::path& path, std::uint64_t bytes, std::string_view kind,
                  bool partial);
void note_kept(RetentionSweep& sweep, const std::filesystem::path& path, std::string_view reason);
// Unlinks the file; a read-only one is made writable first when the plain unlink fails.
bool remove_file_forced(const std::filesystem::path& path, const struct stat& status);
// Old only when nothing in the tree (6 levels, 20,000 entries) is newer than the cutoff.
TreeAge tree_age_check(const std::filesystem::path& path, RetentionSweep::Time cutoff, bool protect);

}  // namespace bm::agent
