// One pass over a project's open snapshot pull requests: failing CI checks, teammates'
// review feedback and conflicts GitHub reports become queued follow-up missions, each
// problem once.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mission/pr_ship/open_ship_prs.h"
#include "system/json.h"

namespace bm::mission {

struct FailedCheck {
  std::string key;  // "pr:<n>:check:<name>:<id>"
  std::string name;
  std::string conclusion;  // upper-case
  std::string summary;
  std::optional<std::string> url;
  bool operator==(const FailedCheck&) const = default;
};

struct PrWatchSummary {
  std::vector<std::int64_t> missions;
  std::uint64_t prs_inspected = 0;
  std::uint64_t failed_checks = 0;
  std::uint64_t review_items = 0;
  std::uint64_t conflicts = 0;
  bool operator==(const PrWatchSummary&) const = default;
};

struct PrWatchRun {
  std::filesystem::path repo_folder;
  std::filesystem::path hub_folder;
  std::string remote = "origin";
  std::string work_branch;
  std::string gh;  // the program `run` starts
};

// The members asked of `gh pr list`.
inline constexpr std::string_view kPrWatchFields =
    "number,url,title,body,baseRefName,baseRefOid,headRefName,headRefOid,mergeable,author,statusCheckRollup,reviews,"
    "comments,isCrossRepository,headRepository,headRepositoryOwner";

// The failing entries of one pull request's status check roll-up.
std::vector<FailedCheck> failed_checks_of(std::uint64_t pr_number, const Json& rollup, std::string_view head_commit);

// The summary, or the sentence that ended the run (missions queued before it stay).
[[nodiscard]] std::expected<PrWatchSummary, std::string> run_pr_watch(const PrWatchRun& watch, const GhRunner& run);

// {"prsInspected", "failedChecksFound", "reviewItemsFound", "conflictsFound",
// "missionsQueued"}, in that order.
Json to_json(const PrWatchSummary& summary);

}  // namespace bm::mission
