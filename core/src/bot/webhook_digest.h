// What a known sender's webhook body says, as a bot event: a topic word path, one line
// of text and an optional reference. No digest fails: missing values give defaults.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::bot {

struct WebhookDigest {
  std::string topic;
  std::string message;
  std::optional<std::string> ref;
  bool operator==(const WebhookDigest&) const = default;
};

// Lower case; ASCII letters, digits and '-' kept, everything else '_'; at most 32.
std::string topic_slug(std::string_view text);

WebhookDigest slack_event_digest(const Json& body);
WebhookDigest github_event_digest(std::string_view event, const Json& body);
WebhookDigest gitlab_event_digest(std::string_view event, const Json& body);
WebhookDigest linear_event_digest(std::string_view event, const Json& body);
WebhookDigest sentry_event_digest(std::string_view resource, const Json& body);
WebhookDigest pagerduty_event_digest(const Json& body);

// Logs the prompt-injection phrases the message holds and gives it wrapped as outside text.
std::string screen_webhook_topic(std::string_view topic, std::string_view message);

}  // namespace bm::bot
