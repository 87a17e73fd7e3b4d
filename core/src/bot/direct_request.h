#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "system/language.h"

namespace bm::bot {

// Where a request handed straight to a bot came from; its label goes in the log lines.
enum class ReachVia { channel, hq, mcp, cli, webhook, issue, schedule, mail, link, mobile, calendar, doc, crm, workflow, bot, app };
std::string_view reach_via_label(ReachVia via);

// One piece of work for a named bot, from whatever asked.
struct DirectRequest {
  std::optional<std::uint64_t> message;  // the channel message that carried it
  std::string bot;                       // with or without leading "@"
  std::string request;
  std::string asker;
  std::string channel;  // with or without leading "#"; empty is "general"
  std::optional<std::string> ref;
  std::optional<std::string> note;  // bytes given on standard input
  std::optional<std::filesystem::path> worktree;
  bool check_handoff = true;
  ReachVia via = ReachVia::app;
};

// Starts the run of workflow `number` whose trigger a request named, with the text
// "@name request", an origin and the asker; gives the run number, or none when it did
// not start. The workflow runner installs it; without it such a request is refused.
using TriggerStarter = std::function<std::optional<std::int64_t>(
    const std::filesystem::path& hub, const std::filesystem::path& data, std::int64_t number, std::string_view text,
    std::string_view origin, std::string_view asker)>;
void set_trigger_starter(TriggerStarter starter);
// Runs the installed starter; none when it did not start or no runner is installed.
std::optional<std::int64_t> start_trigger_run(const std::filesystem::path& hub, const std::filesystem::path& data,
                                              std::int64_t number, std::string_view text, std::string_view origin,
                                              std::string_view asker);

// The bot takes the request on as its mission (acknowledged in the channel), or the
// workflow whose trigger bears the name runs; every refusal is one sentence.
[[nodiscard]] std::expected<hub::Mission, std::string> hand_request_to_bot(const std::filesystem::path& hub,
                                                                           const std::filesystem::path& data,
                                                                           const DirectRequest& request);

// The goal of a mission handed to a bot: the request, the extra context when there is
// some, then who asked the bot where, its role and the channel's writing rules.
std::string bot_mission_goal(std::string_view request, std::string_view extra_context, std::string_view asker,
                             std::string_view bot_name, std::string_view role, std::string_view channel,
                             const system::LanguageInfo& language);

// The channel message that asks the bot for the work, in the language.
std::string compose_bot_message(std::string_view bot_name, std::string_view asker, std::string_view request,
                                const system::LanguageInfo& language);

// The numbers of the bot's missions that are not merged, ascending.
std::vector<std::int64_t> bot_open_missions(const std::filesystem::path& hub, std::string_view bot_name);

// A new queued mission of the bot for the request, answering in the channel.
[[nodiscard]] std::expected<hub::Mission, std::string> open_bot_issue(const std::filesystem::path& hub,
                                                                      std::string_view bot_name,
                                                                      std::string_view request, std::string_view goal,
                                                                      std::string_view channel,
                                                                      const std::vector<std::pair<std::string, Json>>& extra);

}  // namespace bm::bot
