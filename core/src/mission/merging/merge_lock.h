#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "system/unique_fd.h"

namespace bm::mission {

// Everything that moves a repository's target branch takes turns through one flock
// on `brindlemor-merge.lock` in the repository's common git folder, shared by every
// worktree, thread and both programs. Waits are short; a busy lock defers the work.
struct MergeLockHeld {
  system::UniqueFd file;  // the lock lasts while this stays open
};
struct MergeLockDeferred {
  std::string message;
};
struct MergeLockFailed {
  std::string message;
};
using MergeLockOutcome = std::variant<MergeLockHeld, MergeLockDeferred, MergeLockFailed>;

MergeLockOutcome take_merge_lock(const std::filesystem::path& repo, std::string_view who);
std::optional<std::filesystem::path> merge_lock_path(const std::filesystem::path& repo);

struct MergeLockHolder {
  std::string record;
  std::chrono::seconds held_for;
};
// Present only when another holder keeps the lock now and its record names a time.
std::optional<MergeLockHolder> probe_merge_lock_holder(const std::filesystem::path& repo);
// The holder record, trimmed and cut to 200 characters.
std::optional<std::string> read_merge_lock_holder(const std::filesystem::path& repo);
// The seconds after the last "since " of a record.
std::optional<uint64_t> holder_since(std::string_view record);

// How long one attempt waits: BRINDLEMOR_MERGE_PATIENCE_MS, else the repository's
// brindlemor.lockPatienceMs, else 1 s; never more than 1 s.
std::chrono::milliseconds merge_lock_patience(const std::filesystem::path& repo);

}  // namespace bm::mission
