// The webhook routes that turn a checked delivery into hub events: one event (or
// Slack's address check) and a batch of up to 20.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bot/rate_limiter.h"
#include "bot/webhook.h"

namespace bm::bot {

struct WebhookDelivery {
  std::filesystem::path hub;
  std::string label;  // the hub name as log lines show it
  const WebhookHeaders& headers;
  const Json& value;                                         // the decoded body
  std::optional<std::string> text_body;                      // a text/plain body, trimmed
  std::optional<std::map<std::string, std::string>> form;  // a form body's fields
  double now = 0;
};

// Accepted requests and batch events per hub: 60 a minute.
RateLimiter& webhook_request_limiter();
inline constexpr std::size_t kWebhookRequestsPerMinute = 60;

WebhookReply take_webhook_event(const WebhookDelivery& delivery);
WebhookReply take_webhook_batch(const WebhookDelivery& delivery);

}  // namespace bm::bot
