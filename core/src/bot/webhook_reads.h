#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "bot/webhook.h"
#include "system/json.h"

namespace bm::bot {

// What a project's webhook lets an outside caller read: its recent events, its bots,
// and with privileged webhooks on, one bot in full. Nothing is written.

// The newest `limit` events (1 to 200), oldest first, only those whose topic matches
// the pattern when one is given.
std::vector<Json> list_bot_events(const std::filesystem::path& hub, std::optional<std::string_view> topic,
                                  std::size_t limit);
// One listing entry per bot, in order; `open_missions` keyed by lower-cased bot name.
std::vector<Json> list_bots_for_inspection(const std::vector<Bot>& bots,
                                           const std::map<std::string, std::uint64_t>& open_missions,
                                           const std::filesystem::path& hub);
// " [watches: ...]", " [named only]" or empty text.
std::string describe_bot_watch(const Bot& bot);

// The GET routes "events", "bots" and "bots/<bot>"; `query` is the address's query.
WebhookReply read_webhook_route(const std::filesystem::path& hub, const std::string& label,
                                const std::vector<std::string>& route, std::string_view query);

}  // namespace bm::bot
