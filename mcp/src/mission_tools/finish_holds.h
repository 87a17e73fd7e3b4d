#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "store/store_json.h"

namespace bm::mcp {

// The refusal for a mission sent back whose worktree has not changed since (commits or
// files), with what it was told then; logged. Nothing otherwise.
std::optional<std::string> sent_back_unchanged(const Json& mission);

// The numbers of the criteria whose last run failed on exactly the code now in the
// worktree (their `checkedOn` is the folder's code-state key).
std::vector<std::int64_t> criteria_failed_on_current_code(const Json& mission, const std::filesystem::path& worktree);

struct HeldCheck {
  std::string check;                       // trimmed
  std::string text;                        // the failure's tail, or the free-pass message
  std::optional<std::string> base_commit;  // only for a free pass
  std::int64_t id = 0;
  double seconds = 0;
};
struct Hold {
  std::vector<HeldCheck> held;  // in criterion order
  std::string held_keys;        // the held checks' verdict keys joined with ","
  double waited = 0;
};
// Waits for a run of the checks going on (at most `limit_seconds`), then holds every
// check whose kept verdict failed on exactly this code, and, with base trust, every
// passing check that also passes on the base commit (a free pass). Never fails: what
// is missing only makes it hold less.
Hold hold_finish_on_verdicts(const std::vector<hub::Criterion>& criteria, const std::filesystem::path& worktree,
                             const std::optional<std::string>& base_branch, std::int64_t mission, double limit_seconds,
                             bool base_trust);
// What mission_finish tells the agent about a hold with at least one held check.
std::string not_finished_message(const Hold& hold);

}  // namespace bm::mcp
