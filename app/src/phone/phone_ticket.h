// One mission as the phone's mission screen shows it: its ticket, texts, hold and merge
// states, start-queue wait, criteria and times. Only reads.
#pragma once
#include <filesystem>

#include "hub/mission_record.h"
#include "system/json.h"

namespace bm::app::phone_data {

Json mission_ticket_view(const std::filesystem::path& hub, const hub::Mission& mission);
// The start-queue wait: the stored detail, else {"kind": kind}, else null.
Json mission_wait_json(const std::filesystem::path& hub, const hub::Mission& mission);
// A stored hub time as whole Unix seconds; 0 for no time, null when not finite.
Json phone_time_or_zero(const std::optional<double>& since_2001);

}  // namespace bm::app::phone_data
