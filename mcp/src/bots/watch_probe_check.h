// Whether a shell probe an agent puts into a watch may be saved at the user's approval
// level, and a routine of kind "none" read as no routine.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "bot/watch_record.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {

// None when the watch may be saved (a new probe is then marked as the agent's);
// otherwise the refusal. An unchanged probe keeps the old watch's mark.
std::optional<std::string> check_watch_probe(bot::BotWatch& watch, const bot::BotWatch* old, std::string_view label);

std::optional<workflow::Routine> routine_or_none(const std::optional<workflow::Routine>& routine);

}  // namespace bm::mcp
