#pragma once
#include <span>

#include "bot/bot_record.h"
#include "system/json.h"

namespace bm::app::wire {

// A bot as the window's bot screens read it: its record, its watch with every named key in
// the window's order, then the project it belongs to (set only in the listing of all bots).
Json serialize_bot_view(const bot::Bot& bot);
Json serialize_bot_list(std::span<const bot::Bot> bots);

}  // namespace bm::app::wire
