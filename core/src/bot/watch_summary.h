#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/bot_decision.h"
#include "bot/bot_record.h"
#include "system/stock_phrases.h"

namespace bm::bot {

// Asks a bot's engine once: (bot, prompt, working folder or none) → its answer text, or
// one sentence of error. The caller decides which engine runs and how.
using ModelCall = std::function<std::expected<std::string, std::string>(
    const Bot& bot, const std::string& prompt, const std::optional<std::filesystem::path>& folder)>;

// The bot's engine rewrites its watched lines into one short channel message in the
// user's language (with at most one rewrite pass), or the deterministic summary stands
// in; the text is posted as the bot and the bot's mind records it. None when nothing
// could be posted.
std::optional<SayDecision> say_watch_summary(const std::filesystem::path& data, const std::filesystem::path& hub,
                                             const Bot& bot, const std::vector<std::string>& lines, double time,
                                             std::string_view channel,
                                             const std::optional<std::filesystem::path>& project,
                                             const ModelCall& call);

std::string watch_summary_prompt(std::string_view bot_name, std::string_view bot_role,
                                 const std::vector<std::string>& lines, std::string_view code,
                                 std::string_view name);
std::string rewrite_prompt(std::string_view bot_name, std::string_view bot_role, std::string_view first_answer,
                           std::string_view code, std::string_view name,
                           const std::vector<system::StockPhraseHit>& hits, bool over_limit);

// The "text" member of the answer's JSON object, else the answer without code fences
// and surrounding quotes; none when nothing is left.
std::optional<std::string> parse_polish_answer(std::string_view answer);
// More than three sentences or more than 280 characters.
bool is_over_limit(std::string_view text);

// One line of the polish log for a bot message, written only when phrases were
// flagged, rules fired or the rewrite pass gave a text.
void record_polish_entry(const std::filesystem::path& data, std::string_view project, std::string_view bot_name,
                         std::string_view code, std::string_view text, const std::vector<std::string>& flagged,
                         const std::vector<std::string>& rules, bool rewrite_gave_text);
// (the phrases no longer in the text, the phrases still in it), compared lower-cased.
std::pair<std::vector<std::string>, std::vector<std::string>> split_flagged_phrases(
    const std::vector<std::string>& phrases, std::string_view text);

}  // namespace bm::bot
