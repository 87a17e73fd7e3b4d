/*
 * Words what the bot tools say about a bot, its watch and a request it took. Hub keys are cut down
 * to project names, and a watch's free action text is first reduced to a known kind, which then
 * picks the ending of the sentence. The idle and watch sentences begin with a blank so that they
 * can follow other text. The handoff answer alone looks into the hub; the others work from the
 * record they are given.
 */
#include "bots/bot_sentences.h"

#include <fmt/format.h>
#include <optional>

#include "bot/source_names.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "store/store_text.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// A missing watch, one that fails to parse and one that parses to nothing all come back as none,
// so callers can't tell them apart.
std::optional<bot::BotWatch> watch_of(const bot::Bot& bot) {
  if (!bot.watch) return std::nullopt;
  auto parsed = bot::parse_bot_watch(*bot.watch);
  if (!parsed || !*parsed) return std::nullopt;
  return **parsed;
}

// The kinds a watch's action can name; any other word leaves the judging to the engine.
std::string step_kind(std::string_view action) {
  std::string word = system::to_lower_ascii(system::trim(action));
  for (std::string_view kind : {"say", "emit", "issue", "alert", "mission", "workflow"})
    if (word == kind) return word;
  return "judge";
}

}  // namespace

std::string project_name_of_hub_key(std::string_view key) {
  // The suffix is judged by its length in characters, not by what they are: "shop-1a2b3c4d"
  // becomes "shop", while "my-shop" stays whole because "shop" has four.
  std::size_t dash = key.rfind('-');
  if (dash != std::string_view::npos && system::utf8_char_count(key.substr(dash + 1)) == 8)
    return std::string(key.substr(0, dash));
  return std::string(key);
}

std::optional<std::string> bot_projects_text(const bot::Bot& bot) {
  if (!bot.projects) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& key : *bot.projects) names.push_back(project_name_of_hub_key(key));
  return "projects " + joined(names);
}

// Zero would get the paused sentence as well, so a caller for whom zero means "no idle work" has
// to test for it first, as idle_text does.
std::string idle_sentence(std::int64_t minutes) {
  const std::int64_t n = minutes < 0 ? -minutes : minutes;
  if (minutes > 0) return fmt::format(" It takes on the issue in to do most needed now after {} quiet minutes.", n);
  return fmt::format(" It would take on work to do after {} quiet minutes, but is paused.", n);
}

// The action part stays empty for the kind "judge" and for a workflow action without a number; the
// sentence then ends after the sources.
std::string watch_sentence(std::string_view name, const bot::BotWatch& watch) {
  std::string action;
  const std::string kind = step_kind(watch.action.value_or(""));
  if (kind == "workflow" && watch.workflow) {
    action = fmt::format(" and runs workflow #{}", *watch.workflow);
  } else if (kind == "mission") {
    action = " and takes what it sees on as a mission at once";
  } else if (kind == "say") {
    // A named local, because `target` is a view into it and a temporary would be gone by the next
    // line.
    const std::string channel = watch.target_channel.value_or("");
    std::string_view target = system::trim(channel);
    while (!target.empty() && target.front() == '#') target.remove_prefix(1);
    // Trimmed again for blanks behind the sign: " # team" becomes "# team", then " team", then
    // "team". A target that is empty or starts with "@" gets the general wording below.
    target = system::trim(target);
    action = !target.empty() && target.front() != '@' ? fmt::format(" and posts a summary to #{}", target)
                                                      : std::string(" and posts a summary to the channel");
  } else if (kind == "alert") {
    action = " and raises an alert card";
  } else if (kind == "issue") {
    action = " and opens a board issue";
  } else if (kind == "emit") {
    const std::string emitted = watch.emit_topic.value_or("");
    std::string_view topic = system::trim(emitted);
    action = topic.empty() ? fmt::format(" and emits event 'bot.{}'", name) : fmt::format(" and emits event '{}'", topic);
  }
  return fmt::format(" It watches {}{}.", joined(bot::watch_source_names(watch)), action);
}

std::string bot_watch_answer(const bot::Bot& bot, bool on) {
  // Idle minutes take precedence over the watch, whose sources then go unmentioned. The sign is
  // dropped for display, so -15 with `on` reads "after 15 quiet minutes".
  if (bot.idle && *bot.idle != 0) {
    const std::int64_t n = *bot.idle < 0 ? -*bot.idle : *bot.idle;
    return on ? fmt::format("@{} works after {} quiet minutes.", bot.name, n)
              : fmt::format("@{} is paused (acts only when named).", bot.name);
  }
  if (!on) return fmt::format("@{} autonomous watching is off; it acts only when named.", bot.name);
  return fmt::format("@{} now watches {}.", bot.name,
                     joined(bot::watch_source_names(watch_of(bot).value_or(bot::BotWatch{}))));
}

std::string handoff_answer(const std::filesystem::path& hub, const hub::Mission& mission, std::string_view bot_given) {
  // The ticket key is looked up just when the mission's file can be read back; otherwise the plain
  // number has to do.
  std::string label = hub::read_mission_file(hub, mission.id)
                          ? mission_label(mission.id, hub::issue_ticket_key(hub, mission.id))
                          : fmt::format("mission {}", mission.id);
  const Json* channel = mission.extra.find("channel");
  const Json* bot = mission.extra.find("bot");
  return fmt::format("@{} took this on as {} and answers in #{}; it posts the outcome there when the mission ends.",
                     bot && bot->is_string() ? bot->get<std::string>() : std::string(bot_given), label,
                     channel && channel->is_string() ? channel->get<std::string>() : std::string("general"));
}

}  // namespace bm::mcp
