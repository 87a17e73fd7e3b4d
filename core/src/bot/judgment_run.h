#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/bot_decision.h"
#include "bot/bot_record.h"
#include "bot/watch_summary.h"

namespace bm::bot {

// One woken bot's judgment, queued by the wake pass with the bot's in-flight key taken.
struct JudgmentJob {
  Bot bot;
  std::filesystem::path data, hub;
  std::vector<std::string> lines;
  std::string channel;
  std::string in_flight_key;
  std::optional<std::filesystem::path> project;
  double time = 0;  // of the pass, seconds since 2001-01-01 UTC
  bool summary = false;
};

// The process-wide set of bots whose judgment runs, one key "{hub folder}#{bot name in
// lower case}" each, so that a bot is never judged twice at once.
std::string judgment_key(const std::filesystem::path& hub, std::string_view bot_name);
// False when the key is held already.
bool take_judgment(const std::string& key);
void release_judgment(const std::string& key);
bool judgment_in_flight(const std::filesystem::path& hub, std::string_view bot_name);

// Runs the job to its end (the watch summary, or a judgment) and releases its in-flight
// key whatever happens; gives the decision carried out, none when there was none.
std::optional<BotDecision> run_judgment_job(JudgmentJob job, const ModelCall& call);

// The bot's engine reads its news and decides; the decision is polished, carried out
// and remembered in the bot's mind.
std::optional<BotDecision> judge_bot_wake(const std::filesystem::path& data, const std::filesystem::path& hub,
                                          const JudgmentJob& job,
                                          const std::vector<std::pair<std::int64_t, std::string>>& workflows,
                                          const ModelCall& call);

// The number and name of every workflow of the project, in the store's order.
std::vector<std::pair<std::int64_t, std::string>> list_workflow_names(const std::filesystem::path& data,
                                                                      std::string_view hub_name);

// Asks the bot's engine once through its command-line tool, with no permission to act
// and no tools approved, in the folder (the data folder when none); its standard output
// is the answer.
ModelCall engine_model_call(const std::filesystem::path& data);

}  // namespace bm::bot
