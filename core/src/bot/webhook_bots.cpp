#include "bot/webhook_bots.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>

#include "bot/bot_dry_run.h"
#include "bot/bot_folders.h"
#include "bot/mind_head.h"
#include "bot/watch_filters.h"
#include "bot/watch_record.h"
#include "hub/hub_folders.h"
#include "bot/direct_request.h"
#include "bot/mentions.h"
#include "bot/ref_guard.h"
#include "bot/trigger_request.h"
#include "bot/webhook_token.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

constexpr std::string_view kAskDisabled =
    "External webhook /ask is disabled by default; opt in via project settings to enable.";
constexpr std::string_view kSecretRef =
    "The reference names a file that may hold secrets, so it is not passed to bots.";
constexpr std::string_view kGlobalRef =
    "External webhooks cannot reference global mail/crm/cal/table stores or private DM channels.";

void log(std::string_view message) { system::log_line("webhook", message); }

WebhookReply refuse(std::uint16_t status, std::string_view text, std::string_view line) {
  log(line);
  return webhook_error_reply(status, text);
}

std::string field(const Json& value, std::string_view key) {
  return std::string(system::trim(json_string_at(value, {key})));
}

std::string channel_of(const Json& value) {
  const std::string given = json_string_at(value, {"channel"});
  std::string_view channel = system::trim(given);
  while (channel.starts_with('#')) channel.remove_prefix(1);
  return channel.empty() ? std::string("general") : std::string(channel);
}

std::string no_bot(std::string_view name) { return fmt::format("There is no bot named @{}.", name); }

std::string issue_text(const std::optional<std::int64_t>& issue) {
  return issue ? fmt::format("Some({})", *issue) : std::string("None");
}

std::optional<std::int64_t> issue_of(const hub::Mission& mission) {
  const Json* issue = mission.extra.find("issue");
  if (!issue) return std::nullopt;
  if (issue->is_number_unsigned()) return static_cast<std::int64_t>(issue->get<std::uint64_t>());
  if (issue->is_number_integer() && issue->get<std::int64_t>() >= 0) return issue->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

WebhookReply take_webhook_ask(const WebhookDelivery& d, const std::filesystem::path& data,
                              const std::optional<std::string>& bot_segment) {
  const std::string& label = d.label;
  const bool universal = !bot_segment;
  const char* what = universal ? "universal ask" : "ask";
  if (!privileged_webhooks_allowed(d.hub))
    return refuse(403, kAskDisabled,
                  fmt::format("refused {} for {}: privileged webhook routes disabled by default", what, label));
  auto location = hub_bots_location(d.hub);
  std::optional<Bot> bot;
  std::string request;
  if (universal) {
    std::string text = field(d.value, "text");
    if (text.empty()) text = field(d.value, "request");
    auto mentions = parse_bot_mentions(text);
    if (mentions.empty())
      return refuse(400, "Include @<bot> in the text/request body, e.g. \"@reviewer check the latest diff\".",
                    fmt::format("refused universal ask for {}: no @bot mention in body", label));
    for (const auto& mention : mentions)
      if ((bot = find_bot(location, mention.name))) {
        request = std::string(system::trim(mention.request));
        break;
      }
    if (!bot)
      return refuse(404, no_bot(mentions.front().name),
                    fmt::format("refused universal ask for {}: unknown bot @{}", label, mentions.front().name));
    if (request.empty())
      return refuse(400, "Provide a non-empty request after @<bot>.",
                    fmt::format("refused universal ask for {}/@{}: empty request", label, bot->name));
  } else {
    std::string segment(system::trim(*bot_segment));
    bot = find_bot(location, segment);
    if (!bot) return refuse(404, no_bot(segment), fmt::format("refused ask for {}: unknown bot @{}", label, segment));
    request = field(d.value, "request");
    if (request.empty())
      return refuse(400, "Provide a non-empty \"request\" field.",
                    fmt::format("refused ask for {}/@{}: empty request", label, bot->name));
  }
  std::string channel = channel_of(d.value);
  if (channel.starts_with('@')) {
    if (universal)
      return refuse(400, "Webhooks cannot post to private direct-message (@) channels.",
                    fmt::format("refused universal ask for {}/@{}: private DM channel {}", label, bot->name, channel));
    return refuse(403, "Webhooks cannot post to private DM channels.",
                  fmt::format("refused ask for {}/@{}: private DM channel", label, bot->name));
  }
  std::optional<std::string> ref;
  if (std::string given = field(d.value, "ref"); !given.empty()) ref = given;
  if (ref && names_secret_file(*ref))
    return refuse(400, kSecretRef, fmt::format("refused {} for {}/@{}: secret file reference", what, label, bot->name));
  if (ref && is_global_ref(*ref))
    return refuse(400, kGlobalRef,
                  fmt::format("refused {} for {}/@{}: global or private DM reference", what, label, bot->name));

  DirectRequest direct;
  direct.bot = bot->name;
  direct.request = request;
  direct.asker = "webhook";
  direct.channel = channel;
  direct.ref = ref;
  direct.check_handoff = true;
  direct.via = ReachVia::webhook;
  auto mission = hand_request_to_bot(d.hub, data, direct);
  if (!mission)
    return refuse(400, mission.error(),
                  fmt::format("refused {} for {}/@{}: {}", what, label, bot->name, mission.error()));
  auto issue = issue_of(*mission);
  log(universal
          ? fmt::format("universal ask routed to @{} in {}: mission {} (issue {})", bot->name, label, mission->id,
                        issue_text(issue))
          : fmt::format("asked @{} in {}: mission {} (issue {})", bot->name, label, mission->id, issue_text(issue)));
  Json body = Json::object();
  body["ok"] = true;
  body["bot"] = bot->name;
  body["mission"] = mission->id;
  body["issue"] = issue ? Json(*issue) : Json(nullptr);
  body["response_type"] = "ephemeral";
  body["text"] = fmt::format("@{} took this on as mission #{} in #{}.", bot->name, mission->id, channel);
  return {200, std::move(body)};
}

WebhookReply take_webhook_trigger(const WebhookDelivery& d, const std::optional<std::string>& bot_segment) {
  const std::string& label = d.label;
  std::optional<Bot> bot;
  if (bot_segment) {
    std::string segment(system::trim(*bot_segment));
    bot = find_bot(hub_bots_location(d.hub), segment);
    if (!bot)
      return refuse(404, no_bot(segment), fmt::format("refused trigger for {}: unknown bot @{}", label, segment));
  }
  const Json* force_value = d.value.is_object() && d.value.contains("force") ? &d.value["force"] : nullptr;
  bool force = force_value && force_value->is_boolean() && force_value->get<bool>();
  if (force && !privileged_webhooks_allowed(d.hub))
    return refuse(403, "External webhook /trigger with force=true is disabled by default.",
                  fmt::format("refused forced trigger for {}: privileged webhook routes disabled by default", label));
  std::optional<std::string_view> name;
  if (bot) name = bot->name;
  if (auto queued = write_trigger_request(d.hub, name, force, "webhook"); !queued)
    return refuse(500, queued.error(), fmt::format("trigger failed for {}: {}", label, queued.error()));
  log(fmt::format("queued watch trigger for {} (bot: {}, force: {})", label, bot ? bot->name : std::string("all"),
                  force));
  Json body = Json::object();
  body["ok"] = true;
  body["queued"] = true;
  return {200, std::move(body)};
}

WebhookReply take_webhook_check(const WebhookDelivery& d, const std::filesystem::path& data,
                                std::string_view bot_segment) {
  const std::string& label = d.label;
  std::string segment(system::trim(bot_segment));
  if (!privileged_webhooks_allowed(d.hub))
    return refuse(403,
                  "Bot dry-run checks via webhook are disabled by default. Enable privileged webhooks for this project "
                  "first.",
                  fmt::format("refused check for {}/@{}: privileged webhook routes disabled by default", label, segment));
  auto bot = find_bot(hub_bots_location(d.hub), segment);
  if (!bot) return refuse(404, no_bot(segment), fmt::format("refused check for {}: unknown bot @{}", label, segment));
  std::optional<std::filesystem::path> project;
  if (auto folder = hub::read_folder_json(d.hub)) project = std::filesystem::path(folder->path);
  auto reports = bot_dry_run(data, d.hub, project, bot->name);
  if (!reports || reports->empty()) {
    std::string error = reports ? fmt::format("There is no bot {}.", bot->name) : reports.error();
    return refuse(400, error, fmt::format("check failed for {}/@{}: {}", label, bot->name, error));
  }
  const DryRunReport& report = reports->front();
  auto watch = bot_watch_of(*bot).value_or(BotWatch{});
  const bool direct = step_kind(watch.action) == "mission";
  std::optional<std::int64_t> next_check;
  if (auto head = read_mind_head(d.hub, bot->name)) next_check = watch_next_due(*bot, *head);
  log(fmt::format("checked bot @{} in {}: {} line(s), {} filtered", bot->name, label, report.lines.size(),
                  report.filtered));
  Json body = Json::object();
  body["ok"] = true;
  body["project"] = d.hub.string();
  body["bot"] = bot->name;
  body["lines"] = report.lines;
  body["filtered"] = report.filtered;
  body["probed"] = report.probed ? Json(*report.probed) : Json(nullptr);
  body["first"] = report.first;
  body["held"] = report.held ? Json(*report.held) : Json(nullptr);
  body["direct"] = direct;
  body["next_check"] = next_check ? Json(*next_check) : Json(nullptr);
  return {200, std::move(body)};
}

}  // namespace bm::bot
