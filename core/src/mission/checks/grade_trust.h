// A criterion's trust marks: the merge gate's sealed note that a check passes on the base
// commit (a free pass), and the count of refused replacements of such a check.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/check_outcomes.h"

namespace bm::mission {

// The first line of `git merge-base HEAD <base>` in the folder; none without a base or answer.
std::optional<std::string> merge_base_commit(const std::filesystem::path& folder, const std::optional<std::string>& base);

// The seal the gate puts beside its mark `free` on a criterion; none without a key.
std::optional<std::string> seal_free_pass_mark(std::int64_t mission, std::int64_t criterion, std::string_view commit);
// True when the criterion's `trust` names the base commit in `free` (either text a prefix
// of the other) under a seal that verifies; a mark with a missing or wrong seal is logged.
bool gate_free_pass_mark_valid(std::int64_t mission, const hub::Criterion& criterion, std::string_view base_commit);

// Takes `free`, `freeSeal`, `refused`, `agentSaw`, `rejudged` and `disputed` off the
// criterion's `trust`, and `trust` itself when nothing else is left in it.
void clear_trust_marks(hub::Criterion& criterion);
// The same on a criterion held as a JSON object.
void clear_trust_marks(Json& criterion);
// One more refused replacement of a marked criterion, with this process' base verdict
// ("none", "pass", "fail", "unknown"), which once "fail" stays so. The new count.
std::uint64_t count_trust_refusal(hub::Criterion& criterion, std::string_view verdict);
std::uint64_t count_trust_refusal(Json& criterion, std::string_view verdict);

// Adds the passed criteria that the gate marked as free passes on this base commit.
void adopt_gate_free_passes(const std::vector<hub::Criterion>& criteria, const std::vector<CheckOutcome>& results,
                            const std::optional<std::string>& base_commit, std::vector<std::int64_t>& free_passes,
                            std::int64_t mission);
// The base commit when a kept verdict says the check passes there.
std::optional<std::string> kept_base_free_pass(const std::filesystem::path& worktree,
                                               const std::optional<std::string>& base, std::string_view check);
// The same, judging the check on the base commit now when no verdict is kept.
std::optional<std::string> base_free_pass_now(const std::filesystem::path& worktree,
                                              const std::optional<std::string>& base, const hub::Criterion& criterion,
                                              std::int64_t mission);
// A warning for a check whose grading is weak, or none.
std::optional<std::string> weak_grading_note(std::string_view command);

}  // namespace bm::mission
