#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"
#include "merge/merge_line_state.h"
#include "merge/send_back.h"
#include "mission/hub_context.h"

namespace bm::merge {

// After a check run with failures: an outcome, or nothing to carry on to the merge
// without the checks that could not run.
std::optional<GradingOutcome> handle_failed_checks(const mission::Hub& hub, std::int64_t mission,
                                                   const hub::Mission& checked, const LadderServices& services);


// The words for an agent whose grading hung again and again.
std::string hung_grading_words(std::string_view label, const hub::Mission& mission, std::string_view stage,
                               std::int64_t hangs, std::int64_t minutes);

}  // namespace bm::merge
