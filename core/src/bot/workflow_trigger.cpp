#include "bot/workflow_trigger.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "bot/watch_lease.h"
#include "bot/watch_pass.h"
#include "bot/watch_poll.h"
#include "bot/watch_refs.h"
#include "bot/wake_pass.h"
#include "bot/watch_hold.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {

std::optional<BotWatch> workflow_trigger(const workflow::Workflow& definition) {
  const Json* trigger = definition.extra.find("trigger");
  if (!trigger || !trigger->is_object()) return std::nullopt;
  auto watch = read_stored_watch(*trigger);
  if (!watch) return std::nullopt;
  return *watch;
}

bool workflow_trigger_paused(const workflow::Workflow& definition) {
  const Json* paused = definition.extra.find("triggerPaused");
  if (!paused) paused = definition.extra.find("trigger_paused");
  return paused && paused->is_boolean() && paused->get<bool>();
}

std::string workflow_watcher_name(const workflow::Workflow& definition) {
  if (const Json* watcher = definition.extra.find("watcher"); watcher && watcher->is_string()) {
    std::string_view text = watcher->get_ref<const std::string&>();
    while (!text.empty() && (text.front() == '@' || text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.empty() && is_valid_bot_name(text)) return std::string(text);
    system::log_line("workflow", fmt::format("workflow {}: kept watcher name breaks the bot name rule; watching as wf-{}",
                                             definition.id, definition.id));
  }
  return fmt::format("wf-{}", definition.id);
}

std::optional<Bot> workflow_watch_bot(const workflow::Workflow& definition) {
  if (workflow_trigger_paused(definition)) return std::nullopt;
  auto watch = workflow_trigger(definition);
  if (!watch) return std::nullopt;
  watch->action = "workflow";
  watch->workflow = static_cast<std::uint64_t>(std::max<std::int64_t>(definition.id, 0));
  Bot bot;
  bot.name = workflow_watcher_name(definition);
  bot.role = fmt::format("Runs workflow #{} {} when its trigger fires.", definition.id, definition.name);
  bot.engine = "claude";
  bot.watch = bot_watch_json(*watch);
  bot.extra.set("workflowTrigger", Json(definition.id));
  return bot;
}

std::vector<Bot> trigger_bots(const std::filesystem::path& data, const std::filesystem::path& hub) {
  auto folder = workflow::workflows_dir_in(data, hub.filename().string());
  if (!folder) return {};
  std::vector<Bot> out;
  for (const auto& definition : workflow::list_workflows(*folder))
    if (auto bot = workflow_watch_bot(definition)) out.push_back(std::move(*bot));
  return out;
}

std::string describe_watch(const BotWatch& watch) {
  auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  };
  std::vector<std::string> parts;
  bool names_any = false;
  for (const auto& source : watch.sources)
    for (std::string_view known : WATCH_SOURCES)
      if (system::to_lower_ascii(system::trim(source)) == known) names_any = true;
  if (names_any || !watch.sources.empty())
    for (const auto& source : known_hub_areas(watch)) {
      if (!names_any) break;
      if (source == "web") parts.push_back("web " + joined(watch_urls_for_timing(watch)));
      else if (source == "refs") parts.push_back("refs " + joined(watch_refs(watch)));
      else if (source == "files") parts.push_back(watch.paths && !watch.paths->empty() ? "files " + joined(*watch.paths) : "files");
      else if (source == "events") parts.push_back(watch.topics && !watch.topics->empty() ? "events " + joined(*watch.topics) : "events");
      else parts.push_back(source);
    }
  if (watch.keywords && !watch.keywords->empty()) parts.push_back("keywords " + joined(*watch.keywords));
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

std::expected<void, std::string> set_workflow_trigger(workflow::Workflow& definition, const Json& trigger) {
  if (trigger.is_null() || (trigger.is_object() && trigger.empty())) {
    definition.extra.remove("trigger");
    return {};
  }
  auto watch = parse_bot_watch(trigger);
  if (!watch) return std::unexpected(watch.error());
  bool names_something = false;
  if (*watch) {
    const BotWatch& w = **watch;
    for (const auto& source : w.sources)
      for (std::string_view known : WATCH_SOURCES)
        if (system::to_lower_ascii(system::trim(source)) == known) names_something = true;
    names_something = names_something || !watch_refs(w).empty() || !watch_urls_for_timing(w).empty() ||
                      (w.probe && !system::trim(*w.probe).empty());
  }
  if (!names_something) return std::unexpected(std::string("Trigger needs at least one source, ref, url or probe."));
  definition.extra.set("trigger", bot_watch_json(**watch));
  return {};
}

std::string look_outcome_word(const WakeOutcome& outcome) {
  switch (outcome.kind) {
    case LookKind::skipped: return "skipped";
    case LookKind::held: return "held";
    case LookKind::watching: return "watching";
    case LookKind::quiet: return "quiet";
    case LookKind::judging: return "judging";
    case LookKind::run_workflow: return "workflow";
    case LookKind::posted: return "say";
    case LookKind::alerted: return "alert";
    case LookKind::opened_issue: return "issue";
    case LookKind::emitted_event: return "emit";
    case LookKind::took_mission: return "mission";
  }
  return "skipped";
}

WatchCheck check_watch_now(const std::filesystem::path& data, const std::filesystem::path& hub,
                           const std::optional<std::filesystem::path>& project, const Bot& bot, std::string_view caller) {
  static std::mutex one_check_at_a_time;
  std::lock_guard guard(one_check_at_a_time);
  const auto started = std::chrono::steady_clock::now();
  WatchCheck check;
  double now = watch_now();
  if (!take_watch_lease(hub, "desktop", now + kWatchEpochOffset)) {
    check.held = true;
    return check;
  }
  ProjectWatchState state;
  state.hub_dir = hub;
  state.data_dir = data;
  for (auto& result : watch_pass(state, {bot}, project, true, false, now, check.jobs))
    check.outcomes.emplace_back(result.bot, look_outcome_word(result.outcome));
  std::string words;
  for (const auto& [name, word] : check.outcomes) words += (words.empty() ? "" : ", ") + word;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  bool trigger = json_int64(bot.extra.find("workflowTrigger")).has_value();
  system::log_line(trigger ? "workflow" : "bot", fmt::format("{}: {} in {} after {}ms: {}", caller, bot.name,
                                                             hub.filename().string(), ms, words));
  return check;
}

Json watch_check_json(const WatchCheck& check) {
  Json outcomes = Json::array();
  for (const auto& [name, word] : check.outcomes) outcomes.push_back(Json{{"name", name}, {"outcome", word}});
  return Json{{"held", check.held}, {"outcomes", std::move(outcomes)}};
}

}  // namespace bm::bot
