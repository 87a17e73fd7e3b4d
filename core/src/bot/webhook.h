// The webhook receiver: outside services post into a project's hub on
// /hook/v1/<hub>[/<token>][/<route...>]. The phone companion server hands each such
// request over as it came and sends back the status and JSON body given here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "bot/webhook_checks.h"
#include "system/json.h"

namespace bm::bot {

inline constexpr std::size_t kWebhookBodyLimit = 65536;

struct WebhookRequest {
  std::string data;     // the data folder
  std::string method;   // exactly as received
  std::string address;  // the path after "/hook/v1/", query included, not percent-decoded
  WebhookHeaders headers;
  std::string body;  // raw bytes
};

struct WebhookReply {
  std::uint16_t status = 200;
  Json body;
};

// The whole receiver; every outcome is a reply. Reads the wall clock once.
WebhookReply handle_webhook_request(const WebhookRequest& request);
// The same with the request's clock given (seconds since the Unix epoch).
WebhookReply handle_webhook_request(const WebhookRequest& request, double now);

WebhookReply webhook_error_reply(std::uint16_t status, std::string_view text);
// The first header, in the map's order, whose name matches ignoring ASCII case.
std::optional<std::string> find_header(const WebhookHeaders& headers, std::string_view name);
// The string at the keys, descending through objects; empty for anything else.
std::string json_string_at(const Json& value, std::initializer_list<std::string_view> keys);
// Whether some hub folder holds a webhook.json file, so the listener is needed.
bool any_webhook_configured(const std::filesystem::path& data);

}  // namespace bm::bot
