#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mission/hub_context.h"
#include "mission/mission_record.h"

namespace bm::mission {

// A follow-up written against a counterexample commit inherits the criteria of the
// mission it follows up (their results dropped, "quiet" marks kept) and remembers the
// commit in `counterexampleCommit`. Gives the follow-up as saved.
std::expected<Mission, std::string> adopt_counterexample(const Hub& hub, const Mission& followed,
                                                         std::int64_t new_id, std::string_view commit);

}  // namespace bm::mission
