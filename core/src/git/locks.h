#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/command.h"
#include "git/merge_error.h"
#include "git/output.h"

namespace bm::git {

using Deadline = std::chrono::steady_clock::time_point;

// A checkout's git folder (where its HEAD and index live) and the common git folder
// (refs, objects, config), read from files only.
struct GitDirs {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
};
std::optional<GitDirs> git_dirs(const std::filesystem::path& dir);

// How long git runs in this folder wait for a held lock: brindlemor.lockPatienceMs,
// at most (and by default) 1 second.
std::chrono::milliseconds lock_patience(const std::filesystem::path& dir);

std::optional<std::filesystem::path> index_lock_path(const std::filesystem::path& dir);
bool is_lock_present(const std::filesystem::path& lock);

std::string comparable_path(const std::filesystem::path& path);
bool git_path_within(const std::filesystem::path& path, const std::filesystem::path& folder);
std::chrono::nanoseconds file_age(const std::filesystem::path& path);

// The processes other than ours that have the file open; nothing when that cannot be told.
std::optional<std::vector<uint32_t>> lock_holders(const std::filesystem::path& path);

// Removes a lock inside the checkout's git folders that nobody holds; true when it did.
bool sweep_stale_lock(const std::filesystem::path& lock, const std::filesystem::path& dir);

// Waits until the lock is gone, removing it when nobody holds it, until the deadline.
[[nodiscard]] std::expected<void, std::string> wait_for_lock(const std::filesystem::path& lock, const std::filesystem::path& dir,
                                               std::string_view label, Deadline deadline);

bool is_git_lock_error(const GitOutput& output);
std::optional<std::filesystem::path> lock_path_from_output(const GitOutput& output);

// Runs git, waiting for and clearing locks and running again while the folder's lock
// patience lasts.
GitOutput run_git_lock_retry(const Args& args, const std::filesystem::path& dir, std::string_view label);

// Removes index.lock files of the checkout and its linked worktrees that are at least
// min_age old and held by nobody; the number removed.
size_t sweep_stale_index_locks(const std::filesystem::path& dir, std::chrono::seconds min_age);

// A failed git step of a merge caller as Locked or Failed.
MergeError git_failure(const GitOutput& output);

}  // namespace bm::git
