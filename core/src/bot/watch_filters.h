#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "bot/watch_record.h"

namespace bm::bot {

// Each filter lets everything through when its list is absent or holds only blanks.
bool watch_covers_channel(const BotWatch& watch, std::string_view channel);
bool watch_accepts_state(const BotWatch& watch, std::string_view state);
bool watch_accepts_topic(const BotWatch& watch, std::string_view topic);
bool watch_matches_path(const BotWatch& watch, std::string_view path);
// Excluded words, then keywords, then all-of words (contained, lower-cased), then the regex
// on the text as given.
bool watch_matches_text(const BotWatch& watch, std::string_view text);

// The topic action "emit" posts under: the watch's own, else "bot.<name>".
std::string watch_emit_topic(const BotWatch& watch, std::string_view bot_name);
// The channel action "say" writes to; none for a blank or an "@" direct channel.
std::optional<std::string> watch_target_channel(const BotWatch& watch);

// A watch action or step kind in lower case when it is one of the six, else "judge".
std::string step_kind(const std::optional<std::string>& action);
bool watch_action_is_emit(const BotWatch& watch);
bool watch_action_is_mission(const BotWatch& watch);
bool watch_action_is_workflow(const BotWatch& watch);

}  // namespace bm::bot
