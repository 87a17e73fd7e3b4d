// One run of the ontology agent CLI for one question: its command line and environment,
// its JSON event lines read under the turn's time limit, and the progress they bring
// copied into the order being answered.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/hq/hq_order.h"
#include "bot/hq_model.h"

namespace bm::bot {

// What `prepare_tav_workspace` leaves for the agent.
struct TavWorkspace {
  std::filesystem::path mcp_config;
  std::optional<std::filesystem::path> project_folder;
  std::filesystem::path companion_program;
};

struct TavTurnOutcome {
  std::string reply;
  std::string request;
  std::string branch;
  std::string commit;
  std::string relation;
  std::string llm;
  std::string model;
  std::vector<std::string> steps;
  std::optional<std::string> pending_question;
  bool timed_out = false;
};

using OrderProgress = std::function<void(const Order&)>;

struct TavTurnInput {
  std::filesystem::path data;
  std::vector<std::string> command_prefix;
  std::filesystem::path repo;
  std::string language;
  std::string llm;
  std::optional<std::string> decision;
  bool mock = false;
  std::chrono::nanoseconds time_limit{std::chrono::seconds(600)};
  std::optional<std::filesystem::path> global_rules;
  std::optional<TavWorkspace> workspace;
  // One more variable for the child; an empty value removes it.
  std::optional<std::pair<std::string, std::string>> extra;
};

std::filesystem::path tav_ipc_dir(const std::filesystem::path& data);
std::filesystem::path turn_missions_path(const std::filesystem::path& data);

// The order keeps every change made before an error.
[[nodiscard]] std::expected<TavTurnOutcome, std::string> run_tav_turn(const TavTurnInput& input, Order& order,
                                                                      const OrderProgress& progress);

std::vector<std::pair<std::string, std::string>> tav_provider_env(std::string_view llm, const ChatModelChoice& choice);
// The reasoning effort for a run on that provider, or none (logged when the choice had one).
std::optional<std::string> tav_run_effort(std::string_view llm, const ChatModelChoice& choice);
std::optional<std::string> provider_engine_family(std::string_view provider);
bool same_engine_family(std::string_view llm, std::string_view family);
bool mentions_usage_limit(std::string_view text);
bool language_is_korean(std::string_view code);
void push_unique_claim(std::vector<std::string>& claims, std::string_view text);
// Keeps the sentences that neither describe work under way nor promise it.
std::string drop_work_chatter(std::string_view text);
std::string time_limit_reply(std::string_view language, std::string_view final_answer, std::string_view interim,
                             std::string_view say, const std::vector<std::string>& claims,
                             const std::vector<std::string>& steps);

}  // namespace bm::bot
