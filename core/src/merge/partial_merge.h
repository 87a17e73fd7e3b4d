#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::merge {

// Ends a mission partly: keeps what passes and queues it, drops the unmet criteria for a
// follow-up ticket. Gives the mission as saved, or the refusal text. Takes the hub, the
// mission id, the reason and who aborts it.
using PartialAbort = std::function<std::expected<hub::Mission, std::string>(
    const mission::Hub&, std::int64_t, std::string_view reason, std::string_view by)>;

// Merges the part of the mission that passes before it would wait for the user; nothing
// when the partial merge was queued, else the sentence saying why not.
std::optional<std::string> try_partial_merge(const mission::Hub& hub, std::int64_t mission, std::string_view reason,
                                             const PartialAbort& abort_partly);

}  // namespace bm::merge
