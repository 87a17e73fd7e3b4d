#include "bot/webhook_checks.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <algorithm>

#include "bot/webhook.h"
#include "bot/webhook_token.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

constexpr double kReplayWindow = 300;
constexpr std::size_t kDeliveries = 1024;

struct Deliveries {
  std::mutex lock;
  std::deque<std::pair<std::string, double>> entries;
};
Deliveries& recent_deliveries() {
  static Deliveries list;
  return list;
}

bool signature_matches(std::string_view received, std::string_view expected) {
  return tokens_match(system::to_lower_ascii(received), expected);
}

// A decimal floating-point number: optional sign, digits, optional fraction and exponent.
std::optional<double> decimal_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

WebhookAuth replay_refusal(std::string_view label, std::string message) {
  system::log_line("webhook", fmt::format("refused for {}: {}", label, message));
  return WebhookReplay{std::move(message)};
}

bool is_get(std::string_view method) { return method.size() == 3 && system::to_lower_ascii(method) == "get"; }

}  // namespace

WebhookAuth check_webhook_sender(const WebhookCheckInput& in) {
  auto header = [&](std::string_view name) -> std::optional<std::string> {
    if (auto value = find_header(in.headers, name)) return std::string(system::trim(*value));
    return std::nullopt;
  };
  std::string digest;
  auto body_digest = [&]() -> const std::string& {
    if (digest.empty()) digest = hmac_sha256_hex(in.token, in.body);
    return digest;
  };

  bool signed_request = false;
  auto github = header("x-hub-signature-256"), slack = header("x-slack-signature"),
       linear = header("linear-signature"), sentry = header("sentry-hook-signature");
  auto slack_time = header("x-slack-request-timestamp");
  auto pagerduty = header("x-pagerduty-signature");
  if (github || slack || linear || sentry) {
    if (is_get(in.method)) return WebhookAuthFailed{};
    if (github && !(github->size() >= 7 && github->starts_with("sha256=") &&
                    signature_matches(std::string_view(*github).substr(7), body_digest())))
      return WebhookAuthFailed{};
    if (slack) {
      if (!slack_time || slack_time->empty() || !(slack->size() >= 3 && slack->starts_with("v0=")))
        return WebhookAuthFailed{};
      std::string signed_text = "v0:" + *slack_time + ":" + std::string(in.body);
      if (!signature_matches(std::string_view(*slack).substr(3), hmac_sha256_hex(in.token, signed_text)))
        return WebhookAuthFailed{};
    }
    if (linear && !signature_matches(*linear, body_digest())) return WebhookAuthFailed{};
    if (sentry && !signature_matches(*sentry, body_digest())) return WebhookAuthFailed{};
    signed_request = true;
  } else if (pagerduty && is_get(in.method)) {
    return WebhookAuthFailed{};
  }
  if (pagerduty) {
    bool verified = false;
    std::string_view rest = *pagerduty;
    while (true) {
      std::size_t comma = rest.find(',');
      std::string_view piece = system::trim(rest.substr(0, comma));
      if (piece.size() >= 3 && piece.starts_with("v1=") && signature_matches(piece.substr(3), body_digest()))
        verified = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!verified) return WebhookAuthFailed{};
    signed_request = true;
  }
  if (auto gitlab = header("x-gitlab-token")) {
    if (!tokens_match(*gitlab, in.token)) return WebhookAuthFailed{};
    signed_request = true;
  }
  bool authorized = false;
  if (!in.path_token.empty()) {
    if (!tokens_match(in.path_token, in.token)) return WebhookAuthFailed{};
    authorized = true;
  } else {
    auto authorization = header("authorization");
    bool bearer_ok = false;
    if (authorization && authorization->size() >= 7 &&
        (authorization->starts_with("Bearer ") || authorization->starts_with("bearer ")))
      bearer_ok = tokens_match(system::trim(std::string_view(*authorization).substr(7)), in.token);
    authorized = bearer_ok || signed_request;
  }
  if (!authorized) return WebhookAuthFailed{};

  auto stamp = slack_time ? slack_time : header("x-webhook-timestamp");
  if (stamp) {
    auto value = decimal_number(*stamp);
    if (!value || !std::isfinite(*value)) return replay_refusal(in.hub_label, "Invalid webhook timestamp header.");
    if (std::fabs(in.now - *value) > kReplayWindow) return replay_refusal(in.hub_label, "Stale webhook timestamp.");
  }
  // A signed body is its own delivery id: sent again with a new id, or none, it is a replay.
  std::vector<std::string> keys;
  std::optional<std::string> id;
  for (std::string_view name : {"x-github-delivery", "x-webhook-id", "x-request-id"})
    if ((id = header(name))) break;
  if (id && !id->empty()) keys.push_back("id:" + *id);
  if (signed_request) keys.push_back(fmt::format("body:{}:{}", in.hub_label, system::sha256_hex(in.body)));
  if (!keys.empty()) {
    bool repeated = false;
    {
      auto& list = recent_deliveries();
      std::lock_guard guard(list.lock);
      while (!list.entries.empty() && in.now - list.entries.front().second > kReplayWindow) list.entries.pop_front();
      for (const auto& entry : list.entries)
        repeated = repeated || std::ranges::find(keys, entry.first) != keys.end();
      if (!repeated)
        for (auto& key : keys) {
          if (list.entries.size() >= kDeliveries) list.entries.pop_front();
          list.entries.emplace_back(std::move(key), in.now);
        }
    }
    if (repeated) return replay_refusal(in.hub_label, "Duplicate webhook delivery rejected.");
  }
  return WebhookAuthorized{};
}

}  // namespace bm::bot
