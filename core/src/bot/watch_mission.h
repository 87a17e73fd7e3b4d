// A bot whose watch action is "mission" takes what its watch found on as a mission of
// its own, without asking its engine first.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "hub/mission_record.h"

namespace bm::bot {

// A GitHub line about an item by someone outside the project: "[gh:#..." with
// " (outside @login)" (or " (outside author") before its first ": ". Such news is read,
// never acted on.
bool is_outside_author_line(std::string_view line);

// The goal of a mission a bot started by itself: the goal text, then who is working it,
// why, and where the outcome goes, with the channel message rules of the language.
std::string self_started_goal(std::string_view goal, const Bot& bot, std::string_view channel, std::string_view reason,
                              std::string_view language);

// Makes the watched lines the bot's new planning mission and announces it in the
// channel; refused while the bot has three unfinished missions or when every line is
// outside-author news. `language` is the user interface language code.
[[nodiscard]] std::expected<hub::Mission, std::string> take_watch_mission(const std::filesystem::path& hub, const Bot& bot,
                                                                          const std::vector<std::string>& lines,
                                                                          std::string_view channel,
                                                                          std::string_view language);

}  // namespace bm::bot
