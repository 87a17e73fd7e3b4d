// Whether a bot acts on its own, and which projects a bot that works everywhere covers.
#pragma once
#include <string_view>

#include "bot/bot_record.h"

namespace bm::bot {

// The king, a headquarters commander ("hq" a text) and an idle bot never act alone;
// otherwise `autonomous`, unset meaning yes.
bool bot_is_autonomous(const Bot& bot);

// A bot of one project covers it; an everywhere bot covers the names in `projects` (when
// set; an empty list covers none) that are not in `except`. Names compare exactly.
bool bot_covers_project(const Bot& bot, std::string_view project);

}  // namespace bm::bot
