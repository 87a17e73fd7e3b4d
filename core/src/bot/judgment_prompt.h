#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/bot_record.h"

namespace bm::bot {

// Each line as "- {}", one a line, framed as quoted data.
std::string quote_watched_lines(const std::vector<std::string>& lines);

// What the question to a woken bot's engine is built from.
struct JudgmentPromptInputs {
  Bot bot;  // as bot_linked_workflow gives it
  std::vector<std::string> lines;
  std::string channel;                                         // the default channel
  std::vector<std::string> memory;                             // recent decisions, oldest first
  std::vector<std::pair<std::int64_t, std::string>> workflows; // number, name
  std::vector<std::pair<std::string, std::string>> peers;      // name, role
  std::string language_code, language_name;
};

// Who the bot is, what it decided lately, the framed news, the answer forms, the
// workflows and peers it may use, and the channel writing rules. English always.
std::string bot_judgment_prompt(const JudgmentPromptInputs& in);

// A copy of the bot whose role tells, for a bot linked to a workflow, what that
// workflow does now, step by step; the bot itself when it has no readable workflow.
Bot bot_linked_workflow(const std::filesystem::path& hub_folder, const Bot& bot);

}  // namespace bm::bot
