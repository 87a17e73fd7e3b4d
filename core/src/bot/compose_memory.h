#pragma once
#include <string>
#include <string_view>

#include "bot/bot_mind.h"

namespace bm::bot {

// The local calendar day of a time counted from 2001-01-01 UTC, as "2026-3-7".
std::string mind_day_text(double time);

// Adds "{day} {kind}: {text}" to the mind's recent decisions, keeping the last five; a
// pass right after a pass replaces it. The caller saves the mind.
void remember_in_mind(BotMind& mind, std::string_view kind, std::string_view text, double time);

}  // namespace bm::bot
