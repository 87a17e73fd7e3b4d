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
#include "bot/wake_pass.h"
#include "bot/watch_summary.h"

namespace bm::bot {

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

// The bot-watch thread's judgments run here from now on: each through the bot's engine
// (`engine_model_call` of the data folder), answering with the decision's word.
void install_judgment_run(const std::filesystem::path& data);

// Asks the bot's engine once through its command-line tool, with no permission to act
// and no tools approved, in the folder (the data folder when none); its standard output
// is the answer.
ModelCall engine_model_call(const std::filesystem::path& data);

}  // namespace bm::bot
