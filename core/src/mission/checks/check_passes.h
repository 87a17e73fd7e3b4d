// Signed check passes: a check that passed on some code is recorded under its pass key
// in the repository's shared check-passes file and found again without running.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/checks/check_pass_key.h"
#include "mission/checks/criterion_check.h"

namespace bm::mission {

inline constexpr std::size_t kCheckPassLines = 400;

// `brindlemor/check-passes` in the worktree's common git folder.
std::optional<std::filesystem::path> check_passes_file(const std::filesystem::path& worktree);
bool has_check_pass(const std::filesystem::path& worktree, std::string_view pass_key, const CheckPassKey& key);
// Failures are logged, never returned.
void keep_check_pass(const std::filesystem::path& worktree, std::string_view pass_key, const CheckPassKey& key);

// What a check run shares with the decision after each of its checks.
struct PassRunContext {
  const std::atomic<bool>* cancel = nullptr;
  std::vector<std::optional<std::string>> pass_keys;  // by criterion index
  std::optional<std::string> fingerprint;             // the run's first
  std::filesystem::path worktree;
  std::optional<std::string> base;
  std::int64_t mission = 0;
};

// Sets or removes the outcome's pass key, and records the pass when it may be kept: a
// plain pass on code the check did not change.
CheckOutcome keep_pass_after_check(const PassRunContext& run, std::size_t index, CheckOutcome outcome);

// Whole seconds since 2001-01-01 00:00:00 UTC, cut toward zero; -978307200 before 1970.
std::int64_t seconds_since_2001_now();

}  // namespace bm::mission
