#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store_json.h"

namespace bm::mcp {

// At most this many suggested follow-up tickets wait in to do.
inline constexpr std::size_t kMaxSuggestedTickets = 10;

using TicketLine = std::pair<std::int64_t, std::string>;  // number and title
// The project's suggested follow-up tickets still in to do.
std::vector<TicketLine> open_suggested_tickets(const HubContext& project);

// Refuses an `update` or `withdraw` number that is no suggested ticket in to do, and a
// number named both ways.
std::optional<std::string> check_follow_up_picks(const HubContext& project, std::optional<std::int64_t> update,
                                                 const std::vector<std::int64_t>& withdraw);
// Refuses a new `next` while the most suggested tickets allowed already wait.
std::optional<std::string> check_next_follow_up(const HubContext& project, const Json& mission, std::string_view next,
                                                std::optional<std::int64_t> update,
                                                const std::vector<std::int64_t>& withdraw);
// "\nSuggested tickets in to do: ..." over those neither updated nor withdrawn; empty
// when none is left.
std::string suggested_tickets_note(const std::vector<TicketLine>& tickets, std::optional<std::int64_t> update,
                                   const std::vector<std::int64_t>& withdraw);

}  // namespace bm::mcp
