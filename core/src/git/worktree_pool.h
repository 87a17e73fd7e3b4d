#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// Each project keeps numbered worktree folders in `.pool` of its worktree folder, reused
// from mission to mission with what was built in them. Both programs use the same pool
// at once; every race between processes is settled by a file-system step only one can
// win (creating a numbered folder, deleting a slot's idle marker).

// The file in a slot's git folder whose presence marks the slot idle; "clean\n" when the
// slot was cleaned at parking time, else empty.
inline constexpr std::string_view kPoolIdleMarker = "brindlemor-pool-idle";
// Idle slots kept after a mission's slot is parked.
inline constexpr std::size_t kIdleSlotsKept = 7;

// One numbered slot of a project's pool.
struct PoolSlot {
  std::uint64_t number = 0;
  std::filesystem::path folder;
};

// The pool size this process was configured with; 0 until set.
std::size_t worktree_pool_size();
void set_worktree_pool_size(std::size_t size);
// The configured size, or with 0 configured: 7 when the project's `.pool` already is a
// folder, else 0 (the pool is off).
std::size_t pool_size(const std::filesystem::path& project_worktrees);

// Starts the build-cache prune of a slot on a thread of its own; the pool never waits
// for it. Without a starter installed no prune is started.
using BuildCachePruneStarter = std::function<void(const std::filesystem::path& slot, std::string_view reason)>;
void set_build_cache_prune_starter(BuildCachePruneStarter starter);

// The slots of `.pool`, by number, ties by path; empty when `.pool` cannot be read.
std::vector<PoolSlot> list_pool_slots(const std::filesystem::path& project_worktrees);
// The slot's `.git` is missing, or names a git folder that does not exist.
bool slot_is_broken(const std::filesystem::path& slot);
// Whether the path text names a folder directly inside a `.pool` folder.
bool is_pool_slot_path(std::string_view path);
// A pool slot whose git folder holds the idle marker.
bool pool_slot_is_idle(std::string_view path);
// A pool slot's checked-out branch, else the folder's own name.
std::string worktree_label(std::string_view path);

// A new slot checked out on a new branch from base, when the pool has room; nothing when
// the pool is off or full, or git failed (logged).
std::optional<std::filesystem::path> create_pool_slot(const std::filesystem::path& repo,
                                                      const std::filesystem::path& project_worktrees,
                                                      const std::string& branch, const std::string& base,
                                                      std::size_t size);
// The lowest idle slot, now checked out on a new branch from base; nothing when none is
// idle or the branch or base was at fault. Slots that fail by themselves are removed.
std::optional<std::filesystem::path> claim_idle_slot(const std::filesystem::path& project_worktrees,
                                                     const std::string& branch, const std::string& base);
// Detaches, cleans and marks the slot idle for the next mission.
[[nodiscard]] std::expected<void, std::string> park_slot(const std::filesystem::path& slot);
// Removes idle slots from the highest number down until `keep` remain; the number removed.
std::size_t prune_idle_slots(const std::filesystem::path& repo, const std::filesystem::path& project_worktrees,
                             std::size_t keep);
// Removes broken slots (an empty one only once it is 120 s old: another process may have
// just reserved it); the number removed.
std::size_t prune_orphan_slots(const std::filesystem::path& project_worktrees,
                               const std::optional<std::filesystem::path>& repo);

}  // namespace bm::git
