// Puts the work branch back on top of main after GitHub merged one of its ship pull
// requests by squashing or rebasing: the commits made after the merged tip move onto
// main in a scratch worktree and the rebuilt branch is pushed with a lease.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mission/pr_ship/open_ship_prs.h"

namespace bm::mission {

struct HealedShipPr {
  std::string branch;
  std::string tip_sha;
  std::string new_work_sha;
  std::string url;
  std::uint64_t count = 0;
};

struct HealConflict {
  std::string branch;
  std::string tip_sha;
  std::string work_branch;
  std::string main_branch;
  std::vector<std::string> files;
  std::string message;
};

struct NothingToHeal {};
struct HealFailed {
  std::string error;
};
using HealOutcome = std::variant<NothingToHeal, std::vector<HealedShipPr>, HealConflict, HealFailed>;

HealOutcome heal_shipped_prs(const std::filesystem::path& project, const std::filesystem::path& ledger,
                             std::string_view remote, std::string_view main_branch, std::string_view work_branch,
                             const std::string& gh, const GhRunner& run);

// Moves the local work branch to the commit: a clean checkout of it is reset, one with
// changes is left alone, an unchecked-out branch has its ref moved. Only logged.
void move_local_work_branch(const std::filesystem::path& project, std::string_view work_branch,
                            std::string_view commit);

}  // namespace bm::mission
