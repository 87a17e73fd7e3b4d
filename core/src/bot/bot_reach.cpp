/*
 * Answers two questions from a bot's record alone, reading no file and changing nothing.
 */
#include "bot/bot_reach.h"

#include <algorithm>

namespace bm::bot {

bool bot_is_autonomous(const Bot& bot) {
  // A JSON true is needed here; a "king" holding 1 or "true" falls through to the next tests.
  if (const Json* king = bot.extra.find("king"); king && king->is_boolean() && king->get<bool>()) return false;
  if (const Json* hq = bot.extra.find("hq"); hq && hq->is_string()) return false;
  // Presence decides, so an idle of 0 counts too.
  if (bot.idle) return false;
  return bot.autonomous.value_or(true);
}

bool bot_covers_project(const Bot& bot, std::string_view project) {
  if (!bot.everywhere.value_or(false)) return true;
  auto holds = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), project) != list.end();
  };
  if (bot.projects && !holds(*bot.projects)) return false;
  if (bot.except && holds(*bot.except)) return false;
  return true;
}

}  // namespace bm::bot
