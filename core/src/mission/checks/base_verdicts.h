// Pass or fail verdicts of checks run on a base commit, kept in this process's memory
// and, with the check-pass key, signed in the repository's git folder for every process.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/check_pass_key.h"

namespace bm::mission {

enum class BaseVerdict { pass, fail, unknown };

inline constexpr std::size_t kBaseVerdictsInMemory = 256;
inline constexpr std::size_t kBaseVerdictLines = 800;

std::string_view base_verdict_word(BaseVerdict verdict);
// `brindlemor/<name>` in the folder's git common dir, shared by all its worktrees; none
// outside git.
std::optional<std::filesystem::path> git_common_file(const std::filesystem::path& folder, std::string_view name);
// `brindlemor/base-checks` in the folder's git common dir.
std::optional<std::filesystem::path> base_checks_file(const std::filesystem::path& folder);
// Whole seconds since 2001-01-01 UTC.
std::int64_t base_verdict_time_now();

void record_base_verdict(const std::filesystem::path& folder, std::string_view base_commit, std::string_view check,
                         BaseVerdict verdict);
std::optional<BaseVerdict> lookup_base_verdict(const std::filesystem::path& folder, std::string_view base_commit,
                                               std::string_view check);

void remember_base_verdict(const std::filesystem::path& folder, std::string_view base_commit, std::string_view check,
                           BaseVerdict verdict, std::int64_t time);
std::optional<std::pair<BaseVerdict, std::int64_t>> recall_base_verdict(const std::filesystem::path& folder,
                                                                        std::string_view base_commit,
                                                                        std::string_view check);

void store_signed_base_verdict(const std::filesystem::path& folder, std::string_view base_commit,
                               std::string_view check, BaseVerdict verdict, const CheckPassKey& key);
std::optional<std::pair<BaseVerdict, std::int64_t>> read_signed_base_verdict(const std::filesystem::path& folder,
                                                                             std::string_view base_commit,
                                                                             std::string_view check,
                                                                             const CheckPassKey& key);

// A check that takes part in base checks: not empty, not a merge script, not quiet.
bool is_base_checkable(const hub::Criterion& criterion);

// Carries the verdicts of checks the base change cannot reach from the old base to
// the new one; gives how many.
std::size_t carry_base_verdicts(const std::filesystem::path& worktree, std::string_view old_base,
                                std::string_view new_base, const std::vector<std::string>& base_side,
                                const std::vector<std::string>& mission_side, const std::vector<hub::Criterion>& criteria,
                                std::int64_t mission);

// One queued criterion checked on the base commit, its verdict kept.
struct BaseCheckContext {
  std::int64_t mission = 0;
  std::filesystem::path worktree;
  std::string base_commit;
  std::string short_base;
  std::filesystem::path base_tree;
};
std::pair<std::int64_t, BaseVerdict> run_one_base_check(const BaseCheckContext& context, const hub::Criterion& criterion);

// For tests: empties this process's table.
void clear_base_verdicts_for_testing();

}  // namespace bm::mission
