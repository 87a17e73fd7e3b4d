#include "bot/bot_link.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/direct_request.h"
#include "bot/mentions.h"
#include "bot/ref_guard.h"
#include "bot/trigger_request.h"
#include "hub/app_events.h"
#include "hub/bot_names.h"

#include "system/hash.h"
#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/percent.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace {

// The query's keys (trimmed, lower case) with their trimmed values; a repeated key
// keeps its last value.
[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> read_query(std::string_view link) {
  std::map<std::string, std::string> params;
  size_t question = link.find('?');
  if (question == std::string_view::npos) return params;
  std::string_view rest = link.substr(question + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto key = decode_link_component(piece.substr(0, eq));
    if (!key) return std::unexpected(key.error());
    auto value = decode_link_component(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    params[system::to_lower(system::trim(*key))] = std::string(system::trim(*value));
  }
  return params;
}

// Digests of equal length compared in constant time, so the token's length and
// prefix leak nothing.
bool tokens_match(std::string_view given, std::string_view configured) {
  auto a = system::sha256_digest(given), b = system::sha256_digest(configured);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::filesystem::path> find_link_project(const std::filesystem::path& data, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.starts_with('.'))
    return std::nullopt;
  auto hub = data / "hub" / name;
  std::error_code ec;
  if (!std::filesystem::is_directory(hub, ec)) return std::nullopt;
  return hub;
}

std::optional<std::string> webhook_token(const std::filesystem::path& hub) {
  auto text = system::posix::read_file(hub / hub::kWebhookFile);
  if (!text) return std::nullopt;
  Json record = Json::parse(*text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  auto token = record.find("token");
  if (token == record.end() || !token->is_string() || token->get<std::string>().empty()) return std::nullopt;
  return token->get<std::string>();
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> decode_link_component(std::string_view text) {
  auto out = system::percent_decode_strict(text, {.plus_is_blank = true});
  if (!out) return std::unexpected("Malformed percent-encoding in brindlemor:// link.");
  if (!system::is_valid_utf8(*out)) return std::unexpected("Invalid UTF-8 in brindlemor:// link.");
  return std::move(*out);
}

std::expected<BotLink, std::string> parse_bot_link(std::string_view link) {
  link = system::trim(link);
  constexpr std::string_view kPrefix = "brindlemor://bot/";
  if (link.size() < kPrefix.size() || system::to_lower_ascii(link.substr(0, kPrefix.size())) != kPrefix) {
    system::log_line("bot", "deeplink refused: not a brindlemor://bot/ URL");
    return std::unexpected("Expected a brindlemor://bot/<ask|emit|trigger>?... link.");
  }
  std::string_view path = link.substr(kPrefix.size());
  path = path.substr(0, path.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string word = system::to_lower(path);
  auto params = read_query(link);
  if (!params) return std::unexpected(params.error());
  for (std::string_view refused : {"command", "probe", "shell"}) {
    if (params->contains(std::string(refused))) {
      system::log_line("bot", fmt::format("deeplink refused: disallowed parameter '{}'", refused));
      return std::unexpected(fmt::format("brindlemor://bot/ links do not accept the '{}' parameter.", refused));
    }
  }
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto it = params->find(std::string(key));
    if (it == params->end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  std::string_view shortname = word;
  while (!shortname.empty() && shortname.front() == '@') shortname.remove_prefix(1);
  const bool known = word == "ask" || word == "emit" || word == "trigger" || word == "open";
  const bool short_form = !known && is_valid_bot_name(shortname);
  const std::string project = value("project").value_or("");
  const std::string action = short_form ? std::string("ask") : word;

  std::optional<std::string> channel = value("channel");
  if (channel) {
    std::string_view bare = *channel;
    while (!bare.empty() && bare.front() == '#') bare.remove_prefix(1);
    if (bare.starts_with('@')) {
      system::log_line("bot", fmt::format("deeplink {} in {} refused: private DM channel", word, project));
      return std::unexpected("brindlemor://bot/ links cannot target private DM channels.");
    }
    channel = std::string(bare);
    if (channel->empty()) channel.reset();
  }
  std::optional<std::string> ref = value("ref");
  if (ref && names_secret_file(*ref)) {
    system::log_line("bot", fmt::format("deeplink {} in {} refused: secret file reference", word, project));
    return std::unexpected("The reference names a file that may hold secrets, so it is not passed to bots.");
  }
  if (ref && is_global_ref(*ref)) {
    system::log_line("bot", fmt::format("deeplink {} in {} refused: global or private DM reference", word, project));
    return std::unexpected(
        "brindlemor://bot/ links cannot reference global mail/crm/cal/table stores or private DM channels.");
  }

  BotLink out;
  out.project = project;
  out.action = action;
  out.channel = channel;
  out.ref = ref;
  if (short_form) {
    auto request = value("ask");
    if (!request) request = value("request");
    if (!request) request = value("text");
    if (!request) {
      system::log_line("bot", fmt::format("deeplink @{} refused: empty request", shortname));
      return std::unexpected("Say what the bot should do: brindlemor://bot/<name>?ask=<request>.");
    }
    out.bot = std::string(shortname);
    out.text = *request;
  } else if (word == "ask") {
    auto bot = value("bot");
    if (!bot) {
      system::log_line("bot", fmt::format("deeplink ask in {} refused: missing bot", project));
      return std::unexpected("Missing required 'bot' parameter.");
    }
    auto request = value("request");
    if (!request) request = value("text");
    if (!request) {
      system::log_line("bot", fmt::format("deeplink ask in {} refused: empty request", project));
      return std::unexpected("Missing required 'request' or 'text' parameter.");
    }
    out.bot = *bot;
    out.text = *request;
  } else if (word == "emit") {
    auto topic = value("topic");
    if (!topic) {
      system::log_line("bot", fmt::format("deeplink emit in {} refused: missing topic", project));
      return std::unexpected("Missing required 'topic' parameter.");
    }
    auto message = value("message");
    if (!message) {
      system::log_line("bot", fmt::format("deeplink emit in {} refused: missing message", project));
      return std::unexpected("Missing required 'message' parameter.");
    }
    out.topic = *topic;
    out.text = *message;
  } else if (word == "trigger") {
    out.bot = value("bot");
    std::string force = system::to_lower(value("force").value_or(""));
    out.force = force == "true" || force == "yes" || force == "1";
  } else if (word == "open") {
    const std::string given = value("bot").value_or("");
    std::string_view bot = given;
    while (!bot.empty() && bot.front() == '@') bot.remove_prefix(1);
    bot = system::trim(bot);
    if (bot.empty()) {
      system::log_line("bot", fmt::format("deeplink open in {} refused: missing bot", project));
      return std::unexpected("Missing required 'bot' parameter.");
    }
    out.bot = std::string(bot);
  } else {
    system::log_line("bot", fmt::format("deeplink refused: unsupported action '{}'", word));
    return std::unexpected(
        fmt::format("Unsupported brindlemor://bot/ action '{}'. Use ask, emit, trigger, or open.", word));
  }
  return out;
}

namespace {

std::expected<Json, std::string> perform_bot_link(const std::filesystem::path& data, const std::filesystem::path& hub,
                                                  const BotLink& link) {
  const std::string place = hub.filename().string();
  auto watcher = [&](std::string_view verb) -> std::expected<Bot, std::string> {
    auto found = find_watcher(list_bots(hub_bots_location(hub)), link.bot.value_or(""));
    if (!found) {
      system::log_line("bot", fmt::format("deeplink {} in {} refused: unknown bot @{}", verb, place, *link.bot));
      return std::unexpected(fmt::format("There is no bot named @{}.", *link.bot));
    }
    return *found;
  };
  if (link.action == "ask") {
    DirectRequest request;
    request.bot = *link.bot;
    request.request = link.text;
    request.asker = "deeplink";
    request.channel = link.channel.value_or("general");
    if (link.ref && !system::trim(*link.ref).empty()) request.ref = link.ref;
    request.via = ReachVia::link;
    auto mission = hand_request_to_bot(hub, data, request);
    if (!mission) return std::unexpected(mission.error());
    const Json* issue = mission->extra.find("issue");
    Json issue_value = issue && issue->is_number_integer() ? *issue : Json(nullptr);
    system::log_line("bot", fmt::format("deeplink ask @{} in {}: mission {} (issue {})", *link.bot, place, mission->id,
                                        issue_value.is_null() ? std::string("none") : issue_value.dump()));
    return Json{{"ok", true}, {"action", "ask"}, {"project", place}, {"bot", *link.bot}, {"mission", mission->id},
                {"issue", issue_value}};
  }
  if (link.action == "emit") {
    auto id = hub::append_hub_event(hub, link.topic, link.text, link.ref.value_or(""), "", "deeplink");
    if (!id) return std::unexpected(id.error());
    system::log_line("bot", fmt::format("deeplink emit {} in {}: event {}", link.topic, place, *id));
    return Json{{"ok", true}, {"action", "emit"}, {"project", place}, {"id", *id}, {"topic", link.topic}};
  }
  if (link.action == "trigger") {
    std::optional<std::string> name;
    if (link.bot) {
      auto found = watcher("trigger");
      if (!found) return std::unexpected(found.error());
      name = found->name;
    }
    if (auto written = write_trigger_request(hub, name ? std::optional<std::string_view>(*name) : std::nullopt,
                                             link.force, "deeplink");
        !written)
      return std::unexpected(written.error());
    system::log_line("bot", fmt::format("deeplink trigger in {} (bot: {}, force: {})", place, name.value_or("all"),
                                        link.force));
    return Json{{"ok", true},
                {"action", "trigger"},
                {"project", place},
                {"bot", name ? Json(*name) : Json(nullptr)},
                {"queued", true}};
  }
  auto found = watcher("open");
  if (!found) return std::unexpected(found.error());
  system::log_line("bot", fmt::format("deeplink open @{} in {}", found->name, place));
  return Json{{"ok", true}, {"action", "open"}, {"project", place}, {"bot", found->name}};
}

bool allows_privileged(const std::filesystem::path& hub) {
  const char* env = std::getenv("BRINDLEMOR_WEBHOOK_ALLOW_PRIVILEGED");
  if (env && std::string_view(env) == "1") return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(hub / "webhook-allow-privileged", ec);
}

}  // namespace

[[nodiscard]] std::expected<Json, std::string> run_bot_link(const std::filesystem::path& data, std::string_view link) {
  link = system::trim(link);
  auto params = read_query(link);
  if (!params) return std::unexpected(params.error());
  auto project = params->find("project");
  if (project == params->end() || project->second.empty())
    return std::unexpected("Missing required 'project' parameter.");
  auto token = params->find("token");
  if (token == params->end() || token->second.empty()) {
    system::log_line("bot", "OS deeplink for " + project->second + " refused: missing project authentication token");
    return std::unexpected("External brindlemor://bot/ links require a valid project token.");
  }
  auto parsed = parse_bot_link(link);
  if (!parsed) return std::unexpected(parsed.error());
  auto hub = find_link_project(data, project->second);
  if (!hub) {
    system::log_line("bot", "deeplink refused: unknown project '" + project->second + "'");
    return std::unexpected("There is no project named '" + project->second + "'.");
  }
  const bool privileged = parsed->action == "ask" || (parsed->action == "trigger" && parsed->force);
  if (privileged && !allows_privileged(*hub)) {
    system::log_line("bot", "OS deeplink for " + project->second +
                                " refused: event-only webhook token cannot run ask or force trigger");
    return std::unexpected("This project's webhook token is event-only and cannot run bot ask or force triggers.");
  }
  auto configured = webhook_token(*hub);
  if (!configured) {
    system::log_line("bot", "OS deeplink for " + project->second + " refused: project has no webhook token configured");
    return std::unexpected("External brindlemor://bot/ links require a configured project token.");
  }
  if (!tokens_match(token->second, *configured)) {
    system::log_line("bot", "OS deeplink for " + project->second + " refused: invalid project authentication token");
    return std::unexpected("Invalid project token for brindlemor://bot/ link.");
  }
  return perform_bot_link(data, *hub, *parsed);
}

}  // namespace bm::bot
