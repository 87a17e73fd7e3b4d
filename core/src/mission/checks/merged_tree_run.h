#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bm::mission {

// What the repository's `.brindlemor/merged-check.sh` said about a merged tree.
struct MergedTreeRun {
  bool passed = false;
  double seconds = 0;
  std::string output;
  std::optional<std::string> infra;  // the check could not run (start failure, time limit)
};

// Runs "sh .brindlemor/merged-check.sh" in the base checkout under the time limit, with
// BRINDLEMOR_MERGED_BEFORE, BRINDLEMOR_MERGED_BRANCH and BRINDLEMOR_MERGED_MISSION set.
// None when the repository has no such script.
std::optional<MergedTreeRun> run_merged_tree_check(const std::filesystem::path& base, const std::string& before,
                                                   const std::string& branch, std::int64_t mission_id,
                                                   std::chrono::seconds limit);

}  // namespace bm::mission
