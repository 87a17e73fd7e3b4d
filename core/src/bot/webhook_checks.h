// Whether a webhook request comes from someone who holds the project's token (by its
// sender's own signature scheme, a token header, a bearer token or the address), and
// whether it is a replay.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace bm::bot {

using WebhookHeaders = std::map<std::string, std::string>;

struct WebhookAuthorized {};
struct WebhookAuthFailed {};
struct WebhookReplay {
  std::string message;  // the 409 reply text
};
using WebhookAuth = std::variant<WebhookAuthorized, WebhookAuthFailed, WebhookReplay>;

struct WebhookCheckInput {
  std::string_view method;
  const WebhookHeaders& headers;
  std::string_view body;
  std::string_view path_token;
  std::string_view token;
  double now = 0;
  std::string_view hub_label;
};

WebhookAuth check_webhook_sender(const WebhookCheckInput& in);

}  // namespace bm::bot
