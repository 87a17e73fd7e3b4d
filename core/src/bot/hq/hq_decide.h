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

#include "bot/wendrel_recall.h"

#include "bot/bot_record.h"
#include "bot/hq/hq_digests.h"
#include "bot/hq/hq_manage.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_status.h"

namespace bm::bot {

// The commander decides an order through its engine: one prompt of the order, the HQs,
// the projects, the memory, the recent chat and the missions, all quoted as data; one
// JSON object back.

struct CommanderContext {
  std::vector<Memo> memos;
  std::vector<RecallHit> knowledge;  // what the Wendrel memory recalls for the order
  std::vector<Order> chat;  // up to 8 earlier answered orders, newest first
  std::vector<ProjectMissionCounts> missions;
};

// The engine hook: the commander bot, the prompt and the data folder in; the answer out.
using CommanderEngine =
    std::function<std::expected<std::string, std::string>(const Bot&, const std::string&, const std::filesystem::path&)>;

struct CommanderDecision {
  HqAction action;
  std::vector<std::string> remember;  // further facts the answer asks to keep
};

// Every ">>>" defused and the text wrapped as data the engine must not obey.
std::string quote_data(std::string_view text);
CommanderContext gather_commander_context(const std::filesystem::path& data, const std::vector<hub::ProjectHub>& hubs,
                                          std::string_view text);
std::string commander_prompt(const std::filesystem::path& data, std::string_view text, const std::vector<Hq>& hqs,
                             const std::vector<ProjectDigest>& digests, const CommanderContext& context);
[[nodiscard]] std::expected<CommanderDecision, std::string> ask_commander(
    const std::filesystem::path& data, std::int64_t order_id, std::string_view text, const std::vector<Hq>& hqs,
    const std::vector<ProjectDigest>& digests, const std::vector<hub::ProjectHub>& hubs,
    const CommanderContext& context, const CommanderEngine& engine);
std::optional<HqAction> parse_commander_answer(std::string_view answer, const std::vector<hub::ProjectHub>& hubs);
std::vector<std::string> string_list_field(const Json* value);
// The word the commander uses for the act: "route", "hq_create", ...
std::string_view action_act(const HqAction& action);

}  // namespace bm::bot
