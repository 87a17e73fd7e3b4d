#include "bot/webhook.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "bot/rate_limiter.h"
#include "bot/webhook_bots.h"
#include "bot/webhook_events.h"
#include "bot/webhook_reads.h"
#include "bot/webhook_token.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kFailuresPerMinute = 30;

RateLimiter& webhook_failure_limiter() {
  static RateLimiter limiter;
  return limiter;
}

void log(std::string_view message) { system::log_line("webhook", message); }

std::string hub_label_of(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.';
    if (keep && out.size() < 80) out += c;
  }
  return out;
}

std::vector<std::string> split_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string> segments;
  while (true) {
    std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string joined(const std::vector<std::string>& route) { return fmt::format("{}", fmt::join(route, "/")); }

bool only_json_space(std::string_view body) {
  for (char c : body)
    if (c != 9 && c != 10 && c != 12 && c != 13 && c != 32) return false;
  return true;
}

}  // namespace

RateLimiter& webhook_request_limiter() {
  static RateLimiter limiter;
  return limiter;
}

WebhookReply webhook_error_reply(std::uint16_t status, std::string_view text) {
  Json body = Json::object();
  body["error"] = std::string(text);
  return WebhookReply{status, std::move(body)};
}

std::optional<std::string> find_header(const WebhookHeaders& headers, std::string_view name) {
  std::string wanted = system::to_lower_ascii(name);
  for (const auto& [key, value] : headers)
    if (system::to_lower_ascii(key) == wanted) return value;
  return std::nullopt;
}

std::string json_string_at(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* node = &value;
  for (auto key : keys) {
    if (!node->is_object()) return {};
    auto it = node->find(std::string(key));
    if (it == node->end()) return {};
    node = &*it;
  }
  return node->is_string() ? node->get<std::string>() : std::string();
}

bool any_webhook_configured(const fs::path& data) {
  std::error_code ec;
  fs::directory_iterator it(hub::hub_root(data), ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code entry_ec;
    if (fs::is_regular_file(it->path() / hub::kWebhookFile, entry_ec)) return true;
  }
  return false;
}

WebhookReply handle_webhook_request(const WebhookRequest& request) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return handle_webhook_request(request, std::max(0.0, std::chrono::duration<double>(since_epoch).count()));
}

WebhookReply handle_webhook_request(const WebhookRequest& request, double now) {
  std::string_view address = request.address;
  std::size_t question = address.find('?');
  std::vector<std::string> segments = split_path(address.substr(0, question));
  const std::string& hub_name = segments.front();
  std::string label = hub_label_of(hub_name);
  std::size_t n = segments.size() - 1;

  std::string path_token;
  std::vector<std::string> route;
  if (n >= 1) {
    const std::string& second = segments[1];
    bool route_word = ((second == "ask" || second == "trigger") && n <= 2) || (second == "bots" && n <= 3) ||
                      ((second == "batch" || second == "events") && n == 1);
    if (route_word) {
      route.assign(segments.begin() + 1, segments.end());
    } else {
      path_token = second;
      route.assign(segments.begin() + 2, segments.end());
    }
  }

  if (request.body.size() > kWebhookBodyLimit) {
    log(fmt::format("refused for {}: a body of {} bytes, over {}", label, request.body.size(), kWebhookBodyLimit));
    return webhook_error_reply(413, "The body is over 64 KB.");
  }

  auto failure = [&](std::string_view key) {
    if (rate_limit_allow(webhook_failure_limiter(), key, kFailuresPerMinute, 1, now)) {
      log(fmt::format("refused for {}: no such project or a wrong token", label));
      return webhook_error_reply(404, "Not found.");
    }
    log(fmt::format("refused for {}: too many failed auth attempts", label));
    return webhook_error_reply(429, "Too many failed requests. Try again in a minute.");
  };
  auto hub = hub::project_hub_dir(request.data, hub_name);
  std::error_code ec;
  if (!hub || !fs::is_directory(*hub, ec)) return failure("*");
  auto token = read_webhook_token(*hub);
  if (!token) return failure("*");
  const std::string hub_text = hub->string();

  auto auth = check_webhook_sender(
      WebhookCheckInput{request.method, request.headers, request.body, path_token, *token, now, label});
  if (std::holds_alternative<WebhookAuthFailed>(auth)) return failure(hub_text);
  if (auto* replay = std::get_if<WebhookReplay>(&auth)) return webhook_error_reply(409, replay->message);

  auto wrong_method = [&] {
    log(fmt::format("refused a {} for {}: only POST is taken on this path", request.method, label));
    return webhook_error_reply(405, "Send the event with POST.");
  };
  auto over_limit = [&](std::string line) {
    log(line);
    return webhook_error_reply(429, "Too many requests. Try again in a minute.");
  };
  if (request.method == "GET") {
    bool readable = route == std::vector<std::string>{"events"} || route == std::vector<std::string>{"bots"} ||
                    (route.size() == 2 && route[0] == "bots");
    if (!readable) return wrong_method();
    if (!rate_limit_allow(webhook_request_limiter(), hub_text, kWebhookRequestsPerMinute, 1, now))
      return over_limit(fmt::format("refused GET /{} for {}: over {} requests a minute", joined(route), label,
                                    kWebhookRequestsPerMinute));
    return read_webhook_route(*hub, label, route,
                              question == std::string_view::npos ? std::string_view() : address.substr(question + 1));
  }
  if (request.method != "POST") return wrong_method();
  if (!rate_limit_allow(webhook_request_limiter(), hub_text, kWebhookRequestsPerMinute, 1, now))
    return over_limit(fmt::format("refused for {}: over {} requests a minute", label, kWebhookRequestsPerMinute));

  std::string type;
  if (auto header = find_header(request.headers, "content-type")) type = system::to_lower_ascii(system::trim(*header));
  Json value;
  std::optional<std::string> text_body;
  std::optional<std::map<std::string, std::string>> form;
  if (type.starts_with("application/x-www-form-urlencoded")) {
    form.emplace();
    for (auto& [name, field] : system::parse_form_urlencoded(request.body)) (*form)[name] = std::move(field);
    value = Json::object();
    auto put = [&](const char* field, std::initializer_list<const char*> keys) {
      if (auto it = form->find(field); it != form->end())
        for (const char* key : keys) value[key] = it->second;
    };
    put("text", {"request", "text"});
    put("channel_name", {"channel", "channel_name"});
    put("command", {"command"});
    put("user_name", {"user_name"});
  } else if (type.starts_with("text/plain")) {
    if (!system::is_valid_utf8(request.body)) {
      log(fmt::format("refused for {}: text/plain body is not valid UTF-8", label));
      return webhook_error_reply(400, "The text/plain body must be valid UTF-8.");
    }
    text_body = std::string(system::trim(request.body));
    value = Json{{"request", *text_body}, {"text", *text_body}};
  } else if (!only_json_space(request.body)) {
    auto parsed = parse_json(request.body);
    if (!parsed) {
      log(fmt::format("refused for {}: a body of {} bytes that is not JSON", label, request.body.size()));
      return webhook_error_reply(400, R"(The body is JSON: {"topic": ..., "message": ..., "ref": ...}.)");
    }
    value = std::move(*parsed);
  }

  WebhookDelivery delivery{*hub, label, request.headers, value, text_body, form, now};
  if (route.empty()) return take_webhook_event(delivery);
  if (route == std::vector<std::string>{"batch"}) return take_webhook_batch(delivery);
  auto segment = [&]() -> std::optional<std::string> {
    return route.size() == 2 ? std::optional(route[1]) : std::nullopt;
  };
  if (route[0] == "ask" && route.size() <= 2) return take_webhook_ask(delivery, request.data, segment());
  if (route[0] == "trigger" && route.size() <= 2) return take_webhook_trigger(delivery, segment());
  if (route.size() == 3 && route[0] == "bots" && route[2] == "check")
    return take_webhook_check(delivery, request.data, route[1]);
  log(fmt::format("refused for {}: unknown webhook path /{}", label, joined(route)));
  return webhook_error_reply(404, "Not found.");
}

}  // namespace bm::bot
