#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"
#include "merge/merge_line_state.h"
#include "merge/send_back.h"
#include "mission/hub_context.h"

namespace bm::merge {

// A due retry of a refused merge: nothing to merge again now, or the ladder's outcome
// when the refusal is given up.
std::optional<GradingOutcome> retry_refused_merge(const mission::Hub& hub, const hub::Mission& mission,
                                                  const std::filesystem::path& worktree, std::string_view refusal,
                                                  const LadderServices& services);

// True when the refusal is given up after `tries` earlier self-retries.
bool refusal_is_final(std::string_view refusal, std::int64_t tries);

std::string git_state_refusal_words(std::string_view label, const hub::Mission& mission, std::string_view refusal,
                                    std::int64_t tries);
std::string commit_refusal_words(std::string_view label, const hub::Mission& mission, std::string_view refusal);
std::string base_hook_refusal_words(std::string_view label, const hub::Mission& mission, std::string_view refusal);

// A preparation or check that failed for a reason other than a deferral: retried after a
// growing pause, or sent back on a hook refusal or a hard failure that came back.
GradingOutcome handle_failed_grading(const mission::Hub& hub, const hub::Mission& mission, std::string_view failure,
                                     const LadderServices& services);

// 20 s doubled per earlier try, 180 s from the fifth on.
std::uint64_t blocked_retry_pause(std::int64_t tries);

}  // namespace bm::merge
