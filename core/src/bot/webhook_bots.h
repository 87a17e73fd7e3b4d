#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "bot/webhook.h"
#include "bot/webhook_events.h"

namespace bm::bot {

// The POST routes that put a project's bots to work from outside. The sender, replay
// guard and request limit are checked already. Asking is privileged; so is a forced
// trigger.

// "ask" (the bot named in the text) and "ask/<bot>".
WebhookReply take_webhook_ask(const WebhookDelivery& delivery, const std::filesystem::path& data,
                              const std::optional<std::string>& bot_segment);
// "trigger" (every bot) and "trigger/<bot>".
WebhookReply take_webhook_trigger(const WebhookDelivery& delivery, const std::optional<std::string>& bot_segment);
// "bots/<bot>/check": the bot's watch run as a dry run, and when it looks next.
WebhookReply take_webhook_check(const WebhookDelivery& delivery, const std::filesystem::path& data,
                                std::string_view bot_segment);

}  // namespace bm::bot
