/*
 * Turns a decoded webhook delivery into published hub events and builds the HTTP reply. For a
 * single event, the sender is recognised from the body form, headers or body fields, and its
 * digest becomes a common Event; a batch reads its items directly in the generic topic, message
 * and ref form. Both paths check refs before anything is published, then pass the message through
 * screen_webhook_topic and hand it to publish_event. Refusals go through one helper, so each
 * leaves a log line as well as an error reply.
 */
#include "bot/webhook_events.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_events.h"
#include "bot/ref_guard.h"
#include "bot/webhook_digest.h"
#include "hub/app_events.h"
#include "hub/bot_names.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

constexpr std::size_t kBatchLimit = 20;
constexpr std::string_view kSecretRef = "The reference names a file that may hold secrets, so it is not passed to bots.";
constexpr std::string_view kGlobalRef =
    "External webhooks cannot reference global mail/crm/cal/table stores or private DM channels.";

void log(std::string_view message) { system::log_line("webhook", message); }

// Takes two texts: text goes back to the sender, while line goes to the log and can name the hub
// and the exact reason.
WebhookReply refuse(std::uint16_t status, std::string_view text, std::string_view line) {
  log(line);
  return webhook_error_reply(status, text);
}

std::string trimmed(std::string_view text) { return std::string(system::trim(text)); }

// A missing header and a blank one both read as empty, so a blank header does not select a sender.
std::string header(const WebhookDelivery& d, std::string_view name) {
  auto value = find_header(d.headers, name);
  return value ? trimmed(*value) : std::string();
}

// The common form between recognising a sender and publishing. An empty ref means there is none;
// origin is used only in the log line.
struct Event {
  std::string topic, message, ref, origin;
};

std::string slack_command_message(const std::map<std::string, std::string>& form) {
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : trimmed(it->second);
  };
  std::string user = field("user_name"), channel = field("channel_name"), command = field("command"),
              text = field("text");
  // Leading '#' signs are removed because one is added back below, so "#ops" and "ops" both show
  // as "#ops". A name made only of '#' becomes empty and is left out.
  channel.erase(0, channel.find_first_not_of('#') == std::string::npos ? channel.size() : channel.find_first_not_of('#'));
  std::string by = user.empty() ? std::string() : " by " + user;
  std::string in = channel.empty() ? std::string() : " in #" + channel;
  // Command and text are joined by a space when both exist; otherwise the one present is used.
  // /deploy with text api in channel ops gives "Slack command in #ops: /deploy api".
  std::string tail = !command.empty() && !text.empty() ? command + " " + text : command.empty() ? text : command;
  return tail.empty() ? fmt::format("Slack command{}{}", by, in) : fmt::format("Slack command{}{}: {}", by, in, tail);
}

Event from_digest(const WebhookDigest& digest, std::string origin) {
  return Event{digest.topic, digest.message, digest.ref.value_or(""), std::move(origin)};
}

// The first match wins, so the order matters: a text or form body is decided before any header is
// read, and header senders come before the Slack envelope and the generic form. PagerDuty can also
// be recognised by event.event_type in the body, ahead of Linear and Sentry.
Event choose_sender(const WebhookDelivery& d) {
  const Json& body = d.value;
  if (d.text_body) return Event{"webhook.text", *d.text_body, "", "text"};
  if (d.form) return Event{"slack.command", slack_command_message(*d.form), "", " from Slack"};
  if (auto event = header(d, "x-github-event"); !event.empty())
    return from_digest(github_event_digest(event, body), " from GitHub");
  if (auto event = header(d, "x-gitlab-event"); !event.empty())
    return from_digest(gitlab_event_digest(event, body), " from GitLab");
  if (!header(d, "x-pagerduty-signature").empty() || !json_string_at(body, {"event", "event_type"}).empty())
    return from_digest(pagerduty_event_digest(body), " from PagerDuty");
  if (auto event = header(d, "linear-event"); !event.empty())
    return from_digest(linear_event_digest(event, body), " from Linear");
  if (auto resource = header(d, "sentry-hook-resource"); !resource.empty())
    return from_digest(sentry_event_digest(resource, body), " from Sentry");
  if (json_string_at(body, {"type"}) == "event_callback") return from_digest(slack_event_digest(body), " from Slack");
  std::string topic = json_string_at(body, {"topic"});
  std::string message = json_string_at(body, {"message"});
  // In the generic form the message is optional, and the topic stands in for a blank one.
  if (system::trim(message).empty()) message = topic;
  return Event{topic, message, json_string_at(body, {"ref"}), ""};
}

}  // namespace

// Handles one delivery as one event. Every check comes before publish_event, so a refused delivery
// publishes nothing.
WebhookReply take_webhook_event(const WebhookDelivery& d) {
  const std::string& label = d.label;
  // Slack's address check expects its challenge back, so it is answered at once and no event is
  // published. Without a challenge the body goes on as an ordinary delivery.
  if (json_string_at(d.value, {"type"}) == "url_verification") {
    if (std::string challenge = json_string_at(d.value, {"challenge"}); !challenge.empty()) {
      log(fmt::format("answered Slack url_verification challenge for {}", label));
      Json body = Json::object();
      body["challenge"] = challenge;
      return WebhookReply{200, std::move(body)};
    }
  }
  Event event = choose_sender(d);
  // This needs its own check: a text body has the fixed topic webhook.text, so the topic test
  // below would let an empty one through.
  if (d.text_body && d.text_body->empty())
    return refuse(400, "Provide a non-empty text/plain body.", fmt::format("refused for {}: empty text/plain body", label));
  if (system::trim(event.topic).empty())
    return refuse(400, R"(Name the event: {"topic": "deploy.failed", "message": "what happened"}.)",
                  fmt::format("refused for {}: no topic", label));
  // The checks cover refs taken from sender digests as well as those given directly in a generic
  // body.
  if (!event.ref.empty()) {
    if (names_secret_file(event.ref))
      return refuse(400, kSecretRef, fmt::format("refused event for {}: secret file reference", label));
    if (is_global_ref(event.ref))
      return refuse(400, kGlobalRef, fmt::format("refused event for {}: global or private DM reference", label));
  }
  std::string message = screen_webhook_topic(event.topic, event.message);
  auto published = publish_event(d.hub, event.topic, message, event.ref, "webhook");
  if (!published) return refuse(400, published.error(), fmt::format("refused for {}: {}", label, published.error()));
  // Only the log line and the reply use this one-line topic; the event itself was published with
  // the topic as chosen.
  std::string topic = hub::one_line_text(event.topic, 64);
  log(fmt::format("received {} for {}{}: event {}", topic, label, event.origin, *published));
  Json body = Json::object();
  body["ok"] = true;
  body["id"] = *published;
  body["topic"] = topic;
  return WebhookReply{200, std::move(body)};
}

// Works in two passes: all items are checked and collected first, then published. A bad item at
// the end therefore refuses the batch before its first event goes out.
WebhookReply take_webhook_batch(const WebhookDelivery& d) {
  const std::string& label = d.label;
  const Json* list = nullptr;
  // Accepts a bare array or an object with an events array. The pointer refers into d.value, so
  // nothing is copied.
  if (d.value.is_array()) list = &d.value;
  else if (d.value.is_object())
    if (auto it = d.value.find("events"); it != d.value.end() && it->is_array()) list = &*it;
  if (!list)
    return refuse(400, R"(Send a JSON array of events or {"events": [...]}.)",
                  fmt::format(R"(refused batch for {}: body is not a JSON array or {{"events": [...]}})", label));
  if (list->empty())
    return refuse(400, "Provide at least one event in the batch.", fmt::format("refused batch for {}: empty event list", label));
  std::size_t n = list->size();
  if (n > kBatchLimit)
    return refuse(400, fmt::format("A batch may contain at most {} events.", kBatchLimit),
                  fmt::format("refused batch for {}: {} events exceeds limit {}", label, n, kBatchLimit));
  std::vector<Event> events;
  for (std::size_t i = 0; i < n; ++i) {
    const Json& item = (*list)[i];
    if (!item.is_object())
      return refuse(400, fmt::format("Batch item {} must be a JSON object.", i),
                    fmt::format("refused batch for {}: item {} is not a JSON object", label, i));
    // Item topics are held to a stricter rule than single events: after trimming they must also
    // pass is_plain_token. The item numbers in refusals count from 0.
    std::string topic = trimmed(json_string_at(item, {"topic"}));
    if (topic.empty() || !hub::is_plain_token(topic))
      return refuse(400, fmt::format("Batch item {} has an invalid or missing topic.", i),
                    fmt::format("refused batch for {}: invalid topic at item {}", label, i));
    std::string message = trimmed(json_string_at(item, {"message"}));
    if (message.empty()) message = topic;
    std::string ref = trimmed(json_string_at(item, {"ref"}));
    if (!ref.empty()) {
      if (names_secret_file(ref))
        return refuse(400, kSecretRef, fmt::format("refused batch for {}: secret file reference at item {}", label, i));
      if (is_global_ref(ref))
        return refuse(400, kGlobalRef,
                      fmt::format("refused batch for {}: global or private DM reference at item {}", label, i));
    }
    // The ref is cut with a limit of 513, one above the 512 allowed, so an overlong ref still
    // counts as too long after the cut. The message test catches text that is not empty but leaves
    // nothing once put on one line.
    if (system::utf8_char_count(hub::one_line_text(ref, 513)) > 512 || hub::one_line_text(message, 1).empty())
      return refuse(400, fmt::format("Batch item {} has an empty message or a ref that is too long.", i),
                    fmt::format("refused batch for {}: invalid message or ref at item {}", label, i));
    events.push_back(Event{topic, message, ref, ""});
  }
  // A batch of 5 charges 4 to the hub's limit here, and a batch of one charges nothing. Since this
  // follows the item checks, a batch with an invalid item uses none of that allowance.
  if (n > 1 && !rate_limit_allow(webhook_request_limiter(), d.hub.string(), kWebhookRequestsPerMinute, n - 1, d.now))
    return refuse(429, "Too many events. Try again in a minute.",
                  fmt::format("refused batch for {}: {} events are over the {} events a minute left", label, n,
                              kWebhookRequestsPerMinute));
  // The ids keep the order of the items, so a sender can match them by position.
  Json ids = Json::array();
  for (const auto& event : events) {
    std::string message = screen_webhook_topic(event.topic, event.message);
    auto published = publish_event(d.hub, event.topic, message, event.ref, "webhook");
    if (!published)
      return refuse(400, published.error(), fmt::format("batch emit failed for {}: {}", label, published.error()));
    ids.push_back(*published);
  }
  log(fmt::format("received batch of {} event(s) for {}", ids.size(), label));
  Json body = Json::object();
  body["ok"] = true;
  body["count"] = ids.size();
  body["ids"] = std::move(ids);
  return WebhookReply{200, std::move(body)};
}

}  // namespace bm::bot
