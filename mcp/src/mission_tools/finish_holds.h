#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/store_json.h"

namespace bm::mcp {

// The refusal for a mission sent back whose worktree has not changed since (commits or
// files), with what it was told then; logged. Nothing otherwise.
std::optional<std::string> sent_back_unchanged(const Json& mission);

// The numbers of the criteria whose last run failed on exactly the code now in the
// worktree (their `checkedOn` is the folder's code-state key).
std::vector<std::int64_t> criteria_failed_on_current_code(const Json& mission, const std::filesystem::path& worktree);

struct FailedCheck {
  std::int64_t id = 0;
  std::string check;
  std::string output;
  bool free_pass = false;  // passed, but passed on the base commit as well
};
struct PregradeResult {
  std::vector<FailedCheck> failed;
  std::string key;  // the code-state key the checks ran on
  double waited = 0;
};
// Runs every check once on the code now in the worktree, one run per worktree at a time
// (`.bm-pregrade.lock` there, waited for at most `wait_limit` seconds). With base trust
// a passing check is tried on the base commit too.
PregradeResult pregrade_run(const std::vector<Json>& criteria, const std::filesystem::path& worktree,
                            const std::optional<std::string>& base_branch, std::int64_t mission, double wait_limit,
                            bool base_trust);
// The hold text naming each failed criterion with its check and what it printed.
std::string pregrade_hold_report(const PregradeResult& result);

}  // namespace bm::mcp
