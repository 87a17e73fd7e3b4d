#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bm::mission {

// One entry of the ledger of shipped pull requests, shipped-prs.json.
struct ShippedPr {
  std::string branch;       // the shipped branch
  std::string tip_sha;      // the commit the pull request was opened at
  std::string pr_url;
  std::string base_branch;  // the branch it targets
  std::string work_branch;  // empty when the entry has none
  std::int64_t created = 0;  // seconds since the Unix epoch
};

// The ledger in the folder, in file order; empty when it is missing, unreadable or not
// a valid ledger (the last two logged under "pr-ship").
std::vector<ShippedPr> read_shipped_prs(const std::filesystem::path& folder);

}  // namespace bm::mission
