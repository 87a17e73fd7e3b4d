// The mission's base taken in before its checks, and its passing checks tried on the base
// commit: a check that passes there too proves nothing about the mission's work.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/check_outcomes.h"

namespace bm::mission {

// Merges a base branch that gained commits the worktree lacks, when it goes in cleanly;
// `BM_BASE_MERGE` set to "0" or "off" turns it off. What it did is logged; when it merged,
// how many commits the base branch was ahead.
std::optional<std::uint64_t> catch_up_mission_base(const std::filesystem::path& worktree,
                                                   const std::optional<std::string>& base, std::int64_t mission);

// A detached checkout of a commit beside the repository, removed again at scope end.
class BaseCheckout {
 public:
  [[nodiscard]] static std::expected<BaseCheckout, std::string> create(const std::filesystem::path& repository,
                                                         std::string_view commit);
  BaseCheckout(BaseCheckout&& other) noexcept;
  BaseCheckout& operator=(BaseCheckout&&) = delete;
  ~BaseCheckout();
  const std::filesystem::path& folder() const { return m_folder; }

 private:
  BaseCheckout(std::filesystem::path repository, std::filesystem::path folder);
  std::filesystem::path m_repository;
  std::filesystem::path m_folder;
};

struct BaseJudgement {
  std::optional<std::string> base_commit;  // none when nothing was judged
  std::vector<std::int64_t> free_passes;
};
// Tries the passed checks on the mission's base commit; a check that passes there too is
// a free pass.
BaseJudgement run_base_checks(const std::vector<hub::Criterion>& criteria, const std::vector<CheckOutcome>& results,
                              const std::filesystem::path& worktree, const std::optional<std::string>& base,
                              std::int64_t mission);
// Turns the results of the free passes into failures that say why.
void apply_base_verdicts(std::vector<CheckOutcome>& results, const BaseJudgement& judged);

}  // namespace bm::mission
