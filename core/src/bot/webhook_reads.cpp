/*
 * Answers the webhook's read routes: recent events, the list of bots, and the details of one bot.
 * read_webhook_route picks the answer from the route segments and wraps it in a JSON reply,
 * drawing on list_bot_events, list_bots_for_inspection and describe_bot_watch. Data is read from
 * the hub on each call and nothing is cached here. The single-bot route reveals more than the
 * list, such as the watch settings and recent judgments, and is answered only when privileged
 * webhooks are allowed for the hub.
 */
#include "bot/webhook_reads.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_events.h"
#include "bot/bot_folders.h"
#include "bot/bot_mind.h"
#include "bot/direct_request.h"
#include "bot/source_names.h"
#include "bot/watch_filters.h"
#include "bot/watch_glob.h"
#include "bot/watch_pass.h"
#include "bot/watch_poll.h"
#include "bot/watch_record.h"
#include "bot/watch_refs.h"
#include "bot/watch_url.h"
#include "bot/webhook_token.h"
#include "hub/mission_files.h"
#include "system/log.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

void log(std::string_view message) { system::log_line("webhook", message); }

std::string joined(const std::vector<std::string>& items, std::string_view separator = ", ") {
  return fmt::format("{}", fmt::join(items, separator));
}

// Starts from an explicit array, so an empty list appears as [] in the reply and not as null.
Json strings(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// A bot without a stored mind and a mind without a last entry both give none.
std::optional<std::string> mind_last(const fs::path& hub, const Bot& bot) {
  auto mind = load_bot_mind(hub, bot.name);
  return mind ? mind->last : std::nullopt;
}

// Counts missions per bot, leaving out merged ones, those without a bot and entries that hold no
// mission. Keys are lower case, so lookups must lower the bot name too.
std::map<std::string, std::uint64_t> open_mission_counts(const fs::path& hub) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& mission : hub::read_missions(hub)) {
    if (!mission || mission->status() == "merged") continue;
    if (auto bot = mission->bot()) ++counts[system::to_lower(*bot)];
  }
  return counts;
}

// The value of a query parameter, percent-decoded; none when it is missing.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // The first match wins when a parameter is repeated: limit=5&limit=9 gives 5.
  for (auto& [name, value] : system::parse_form_urlencoded(query))
    if (name == key) return value;
  return std::nullopt;
}

// A missing or unreadable limit gives 50, and a number is brought into 1 to 200, so 0 gives 1 and
// 1000 gives 200. Clamping comes before the conversion to size_t, so a large value cannot be cut
// short by it.
std::size_t event_limit(std::string_view query) {
  auto text = query_value(query, "limit");
  if (!text) return 50;
  auto number = system::parse_plus_unsigned<std::uint64_t>(system::trim(*text));
  if (!number) return 50;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*number, 1, 200));
}

}  // namespace

std::vector<Json> list_bot_events(const fs::path& hub, std::optional<std::string_view> topic, std::size_t limit) {
  // The range is applied here as well, so callers that do not go through event_limit get the same
  // bounds.
  limit = std::clamp<std::size_t>(limit, 1, 200);
  std::string pattern = topic ? system::to_lower(system::trim(*topic)) : std::string();
  std::vector<Json> kept;
  for (auto& event : read_bot_events(hub)) {
    if (!pattern.empty()) {
      // Asking contains() first matters: operator[] on a missing key would add a null topic to the
      // event that is returned.
      std::string name = event.contains("topic") && event["topic"].is_string()
                             ? system::to_lower(system::trim(event["topic"].get_ref<const std::string&>()))
                             : std::string();
      // A pattern with '*' or '?' is matched as a glob; anything else must equal the whole topic.
      // Both sides are trimmed and in lower case, so "Deploy.Failed" finds deploy.failed.
      bool wild = pattern.find_first_of("*?") != std::string::npos;
      if (wild ? !watch_glob_match(pattern, name) : pattern != name) continue;
    }
    kept.push_back(std::move(event));
  }
  // Cutting after the filter makes the limit count matches, not events read. The front is dropped,
  // so the last ones stay in the order they were read: 70 matches with a limit of 50 lose the
  // first 20.
  if (kept.size() > limit) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
  return kept;
}

// open_missions must be keyed by lower-case bot name, as open_mission_counts builds it; a bot
// without an entry shows 0.
std::vector<Json> list_bots_for_inspection(const std::vector<Bot>& bots,
                                           const std::map<std::string, std::uint64_t>& open_missions,
                                           const fs::path& hub) {
  std::vector<Json> out;
  for (const auto& bot : bots) {
    auto watch = bot_watch_of(bot);
    auto count = open_missions.find(system::to_lower(bot.name));
    auto last = mind_last(hub, bot);
    Json entry = Json::object();
    entry["name"] = bot.name;
    entry["engine"] = bot.engine;
    entry["role"] = bot.role;
    entry["watches"] = bot_is_autonomous(bot);
    // A bot without a watch shows the action "judge" and an empty source list.
    entry["action"] = watch ? step_kind(watch->action) : std::string("judge");
    entry["sources"] = strings(watch ? watch_source_names(*watch) : std::vector<std::string>{});
    entry["open_missions"] = count != open_missions.end() ? count->second : 0;
    entry["last"] = last ? Json(*last) : Json(nullptr);
    out.push_back(std::move(entry));
  }
  return out;
}

// Describes a bot's watch in one bracketed phrase. The result is empty or starts with a space, so
// it can follow a name directly; topics deploy.* and debounce 2 give the details "(topics:
// deploy.*; debounce: 5s)".
std::string describe_bot_watch(const Bot& bot) {
  if (bot.idle) return {};
  if (bot.autonomous == false) return " [named only]";
  auto watch = bot_watch_of(bot);
  if (!watch) return {};
  const BotWatch& w = *watch;
  std::vector<std::string> details;
  auto listed = [&](const char* name, const std::optional<std::vector<std::string>>& items) {
    if (items && !items->empty()) details.push_back(fmt::format("{}: {}", name, joined(*items)));
  };
  if (auto urls = watch_urls_for_timing(w); !urls.empty()) {
    std::vector<std::string> shown;
    for (const auto& url : urls) shown.push_back(normalize_watch_url(url));
    // The interval shown is at least 300 seconds, and 3600 when none is set, so a setting of 60
    // reads "every 300s".
    details.push_back(fmt::format("urls: {}; every {}s", joined(shown),
                                  w.web_every ? std::max<std::uint64_t>(*w.web_every, 300) : 3600));
  }
  if (auto refs = watch_refs(w); !refs.empty()) details.push_back(fmt::format("refs: {}", joined(refs)));
  listed("topics", w.topics);
  if (w.channels && !w.channels->empty()) {
    std::vector<std::string> names;
    for (std::string_view channel : *w.channels) {
      while (channel.starts_with('#')) channel.remove_prefix(1);
      names.push_back("#" + std::string(channel));
    }
    details.push_back(fmt::format("channels: {}", joined(names)));
  }
  listed("keywords", w.keywords);
  listed("exclude", w.exclude_keywords);
  listed("match_all", w.match_all);
  if (w.regex && !system::trim(*w.regex).empty()) details.push_back(fmt::format("regex: /{}/", system::trim(*w.regex)));
  // Zero counts as not set and is left out. Other values are shown within 5 to 3600 seconds here,
  // and the plain interval below shows at least 60.
  if (w.debounce && *w.debounce != 0)
    details.push_back(fmt::format("debounce: {}s", std::clamp<std::uint64_t>(*w.debounce, 5, 3600)));
  if (w.every && *w.every != 0) details.push_back(fmt::format("every: {}s", std::max<std::uint64_t>(*w.every, 60)));
  listed("states", w.states);
  if (w.active_hours && !system::trim(*w.active_hours).empty())
    details.push_back(fmt::format("hours: {}", system::trim(*w.active_hours)));
  // A minimum of 1 adds no condition, so only larger values are listed, shown as 50 at most.
  if (w.min_matches && *w.min_matches > 1)
    details.push_back(fmt::format("min: {}", std::min<std::uint64_t>(*w.min_matches, 50)));
  std::string kind = step_kind(w.action);
  if (kind == "mission") details.push_back("direct mission");
  if (w.workflow && kind == "workflow") details.push_back(fmt::format("workflow {}", *w.workflow));
  if (kind == "say") {
    auto target = watch_target_channel(w);
    details.push_back(target ? fmt::format("say -> #{}", *target) : std::string("say"));
  }
  if (kind == "alert") details.push_back("alert");
  if (kind == "issue") details.push_back("issue");
  if (kind == "emit") {
    // A blank or missing emit topic is shown as "bot." followed by the bot's name.
    std::string topic = w.emit_topic ? std::string(system::trim(*w.emit_topic)) : std::string();
    details.push_back(fmt::format("emit -> {}", topic.empty() ? "bot." + bot.name : topic));
  }
  std::string detail = details.empty() ? std::string() : fmt::format(" ({})", joined(details, "; "));
  return fmt::format(" [watches: {}{}]", joined(watch_source_names(w)), detail);
}

// The route must hold at least one segment. A lone "events" lists events, any other single segment
// lists the bots, and with two or more the second one names the bot.
WebhookReply read_webhook_route(const fs::path& hub, const std::string& label, const std::vector<std::string>& route,
                                std::string_view query) {
  if (route.size() == 1 && route[0] == "events") {
    auto topic = query_value(query, "topic");
    // A blank topic counts as no filter. The string is kept in a local because the call below
    // receives only a view of it.
    std::string trimmed = topic ? std::string(system::trim(*topic)) : std::string();
    auto events = list_bot_events(hub, trimmed.empty() ? std::nullopt : std::optional<std::string_view>(trimmed),
                                  event_limit(query));
    log(fmt::format("listed {} event(s) for {}", events.size(), label));
    Json body = Json::object();
    body["ok"] = true;
    body["project"] = hub.string();
    body["events"] = Json(std::move(events));
    return {200, std::move(body)};
  }
  auto location = hub_bots_location(hub);
  if (route.size() == 1) {
    auto entries = list_bots_for_inspection(list_bots(location), open_mission_counts(hub), hub);
    log(fmt::format("listed {} bot(s) for {}", entries.size(), label));
    Json body = Json::object();
    body["ok"] = true;
    body["project"] = hub.string();
    body["bots"] = Json(std::move(entries));
    return {200, std::move(body)};
  }
  std::string segment(system::trim(route[1]));
  // This gate comes before the lookup, so while it is closed the reply is 403 whether or not the
  // bot exists. The two list routes above return without reaching it.
  if (!privileged_webhooks_allowed(hub)) {
    log(fmt::format("refused GET /bots/{} for {}: privileged webhook routes disabled by default", segment, label));
    return webhook_error_reply(
        403, "Bot inspection via webhook is disabled by default. Enable privileged webhooks for this project first.");
  }
  auto bot = find_bot(location, segment);
  if (!bot) {
    log(fmt::format("refused GET /bots/{} for {}: unknown bot", segment, label));
    return webhook_error_reply(404, fmt::format("There is no bot named @{}.", segment));
  }
  auto watch = bot_watch_of(*bot);
  auto mind = load_bot_mind(hub, bot->name);
  Json view = Json::object();
  view["name"] = bot->name;
  view["engine"] = bot->engine;
  view["role"] = bot->role;
  view["watches"] = bot_is_autonomous(*bot);
  view["action"] = watch ? step_kind(watch->action) : std::string("judge");
  view["sources"] = strings(watch ? watch_source_names(*watch) : std::vector<std::string>{});
  // describe_bot_watch puts a space in front for use after a name; as a field of its own the text
  // is trimmed.
  view["watch_summary"] = std::string(system::trim(describe_bot_watch(*bot)));
  view["open_missions"] = bot_open_missions(hub, bot->name).size();
  view["last"] = mind && mind->last ? Json(*mind->last) : Json(nullptr);
  // JSON has no form for NaN or infinity, so a time that is not finite is given as null, as is a
  // missing one.
  view["last_at"] = mind && mind->looked && std::isfinite(*mind->looked) ? Json(*mind->looked) : Json(nullptr);
  view["trigger"] = watch ? bot_watch_json(*watch) : Json(nullptr);
  view["recent_judgments"] = strings(mind && mind->memory ? *mind->memory : std::vector<std::string>{});
  log(fmt::format("inspected bot @{} for {}", bot->name, label));
  Json body = Json::object();
  body["ok"] = true;
  body["project"] = hub.string();
  body["bot"] = std::move(view);
  return {200, std::move(body)};
}

}  // namespace bm::bot
