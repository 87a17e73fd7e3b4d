#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_json.h"

namespace bm::mcp {

enum class TakeMode { take, select_only };

// Picks the given issue, or the agent's next one in take order, under the board's take
// lock so that two agents never get the same issue. Taking moves it to doing with the
// agent as assignee and a comment; selecting changes nothing. Nothing when no issue is
// free; a refusal or a save error as one sentence.
[[nodiscard]] std::expected<std::optional<Json>, std::string> take_issue(const HubContext& ctx,
                                                                         std::optional<std::int64_t> number,
                                                                         std::string_view agent, TakeMode mode);

}  // namespace bm::mcp
