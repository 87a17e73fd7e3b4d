/*
 * Turns the difference between a snapshot of the hub and what a bot remembers into news lines. The
 * step at the end calls a helper for each watched area the snapshot holds; the helper compares it
 * with the matching field of the working mind, appends lines, then stores the new state there, so
 * the comparison has to come before the store. Documents, alerts, workflow additions, mail and
 * deals stay silent while their field is unset and just record a starting point. Runs, failures,
 * calendar and events have no such silent first pass.
 */
#include "bot/watch_news.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "bot/watch_filters.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

// Unix seconds to watch time.
constexpr double kWatchEpoch = 978307200.0;

bool same_name(std::string_view a, std::string_view b) { return system::to_lower_ascii(a) == system::to_lower_ascii(b); }

bool watched(const std::vector<std::string>& sources, std::string_view name) {
  return std::find(sources.begin(), sources.end(), name) != sources.end();
}

// Compares names and change times with the remembered map. A deleted document makes no line; it
// drops out when the map is replaced as a whole.
void docs_news(const SourceSnapshot& snapshot, BotMind& working, std::vector<WatchLine>& lines) {
  const auto& docs = **snapshot.docs;
  if (working.docs)
    for (const auto& [name, time] : docs) {
      // A known document is news only if its time moved forward by more than 0.001 s, so a tiny
      // difference or an older time makes no line.
      auto old = working.docs->find(name);
      if (old == working.docs->end())
        lines.push_back({fmt::format("document '{}' added", name), std::nullopt, time - kWatchEpoch, false});
      else if (time - old->second > 0.001)
        lines.push_back({fmt::format("document '{}' changed", name), std::nullopt, time - kWatchEpoch, false});
    }
  working.docs = docs;
}

void alerts_news(const Bot& bot, const SourceSnapshot& snapshot, double now, BotMind& working,
                 std::vector<WatchLine>& lines) {
  const auto& alerts = **snapshot.alerts;
  if (working.alerts)
    for (const auto& alert : alerts) {
      if (std::find(working.alerts->begin(), working.alerts->end(), alert.id) != working.alerts->end()) continue;
      // The bot's own alert makes no line, but its id is still stored below with the others.
      if (alert.bot == bot.name) continue;
      lines.push_back({fmt::format("alert from {} [{}]: {}", alert.bot, alert.level.value_or(""), alert.title),
                       std::nullopt, now, false});
    }
  // Replaces the remembered ids by those in the snapshot, so an alert that has left it is
  // forgotten.
  std::vector<std::string> ids;
  for (const auto& alert : alerts) ids.push_back(alert.id);
  working.alerts = std::move(ids);
}

// Reports two things: workflows whose number is not remembered, and failed runs newer than the
// last remembered run of their workflow.
void workflows_news(const Bot& bot, const BotWatch& watch, const SourceSnapshot& snapshot, double now,
                    BotMind& working, std::vector<WatchLine>& lines) {
  const auto& flows = **snapshot.workflows;
  if (working.workflows)
    for (const auto& flow : flows)
      if (std::find(working.workflows->begin(), working.workflows->end(), std::to_string(flow.number)) ==
          working.workflows->end())
        lines.push_back({fmt::format("workflow {} '{}' added", flow.number, flow.name), std::nullopt, flow.created, false});
  std::vector<std::int64_t> numbers;
  for (const auto& flow : flows) numbers.push_back(flow.number);
  // Sorted as numbers before they become text, so 2 comes before 10.
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> texts;
  for (auto n : numbers) texts.push_back(std::to_string(n));
  working.workflows = std::move(texts);

  // Failures need a watch in the bot's record. Without one, or without failures in the snapshot,
  // the remembered runs stay as they were.
  if (!bot.watch || !snapshot.run_failures) return;
  std::map<std::string, std::int64_t> runs;
  for (const auto& [number, failure] : **snapshot.run_failures) {
    const std::string key = std::to_string(number);
    // Stored before the tests below, so a run that is skipped counts as seen too.
    runs[key] = failure.run;
    // With run 7 remembered, run 7 is passed over and run 8 goes on. A workflow without a
    // remembered run goes on as well, so its failure is news even on the first pass.
    if (!working.workflow_runs.empty())
      if (auto old = working.workflow_runs.find(key); old != working.workflow_runs.end() && old->second >= failure.run)
        continue;
    if (!failure.failed) continue;
    const auto& d = *failure.failed;
    // Holds back just the workflow that this watch's action would start; failures of other
    // workflows still become news.
    if (step_kind(watch.action) == "workflow" && watch.workflow && static_cast<std::int64_t>(*watch.workflow) == number) {
      system::log_line("bot", fmt::format("{} skipped failed run {} of its own workflow {} to avoid a self-trigger loop",
                                          bot.name, d.run, number));
      continue;
    }
    lines.push_back({fmt::format("[wf:{}] workflow {} '{}' run {} failed at step {}{}", d.workflow, d.workflow, d.name,
                                 d.run, d.step, d.excerpt.empty() ? "" : ": " + d.excerpt),
                     std::nullopt, now, false});
  }
  working.workflow_runs = std::move(runs);
}

void runs_news(const Bot& bot, const BotWatch& watch, const SourceSnapshot& snapshot, BotMind& working,
               std::vector<WatchLine>& lines) {
  std::optional<std::int64_t> trigger = json_int64(bot.extra.find("workflowTrigger"));
  std::map<std::string, std::int64_t> ends;
  for (const auto& [number, notice] : **snapshot.run_notices) {
    const std::string key = std::to_string(number);
    // Recorded ahead of the checks, so the bot's own runs and unwanted states are not looked at
    // again in the next pass.
    ends[key] = notice.run;
    if (auto old = working.run_ends.find(key); old != working.run_ends.end() && old->second >= notice.run) continue;
    // A run is the bot's own if the bot started it, compared without regard to ASCII case, or if
    // it belongs to the workflow named in workflowTrigger. A negative trigger matches nothing.
    bool own = (notice.starter && same_name(*notice.starter, bot.name)) || (trigger && *trigger >= 0 && *trigger == number);
    if (own) {
      system::log_line("bot", fmt::format("{} skipped run {} of workflow {}: its own run is no news for it", bot.name,
                                          notice.run, number));
      continue;
    }
    if (watch_accepts_state(watch, notice.state)) lines.push_back({run_news_line(notice), std::nullopt, notice.at, false});
  }
  working.run_ends = std::move(ends);
}

// Mail is tracked by one number, the highest id seen: with 40 remembered, 40 is old and 41 is
// news.
void mail_news(const SourceSnapshot& snapshot, double now, BotMind& working, std::vector<WatchLine>& lines) {
  if (working.mail_id)
    for (const auto& mail : **snapshot.mail) {
      if (mail.id <= *working.mail_id) continue;
      // White space is collapsed before the cut, so the 200 characters are not spent on blanks.
      std::string snippet(system::utf8_first_chars(system::collapse_white_space(mail.snippet), 200));
      lines.push_back({fmt::format("[mail:{}] mail from {}: {} | {}", mail.id, mail.sender, mail.subject, snippet),
                       std::nullopt, now, false});
    }
  // The larger value wins, so the mark does not fall back when the snapshot has no newest id. An
  // empty mailbox on the first pass sets 0, and mail arriving later is then reported.
  working.mail_id = std::max(working.mail_id.value_or(0), snapshot.newest_mail_id.value_or(0));
}

// Compares each deal's state with the remembered one. A new name or note alone makes no line.
void crm_news(const SourceSnapshot& snapshot, double now, BotMind& working, std::vector<WatchLine>& lines) {
  const auto& deals = **snapshot.deals;
  if (working.crm_deals)
    for (const auto& [id, deal] : deals) {
      // Shortened for display only; the lookup uses the full id.
      std::string prefix = fmt::format("[crm:{}]", system::utf8_first_chars(id, 8));
      auto old = working.crm_deals->find(id);
      if (old != working.crm_deals->end() && old->second == deal.state) continue;
      std::string text;
      // Tested first, so a deal that is stalled when first seen reads as stalled and not as new.
      if (deal.state == "stalled") text = fmt::format("{} deal '{}' stalled: {}", prefix, deal.name, deal.note);
      else if (old != working.crm_deals->end())
        text = fmt::format("{} deal '{}': {} -> {}", prefix, deal.name, old->second, deal.state);
      else text = fmt::format("{} new deal '{}' [{}]", prefix, deal.name, deal.state);
      lines.push_back({std::move(text), std::nullopt, now, false});
    }
  std::map<std::string, std::string> states;
  for (const auto& [id, deal] : deals) states[id] = deal.state;
  working.crm_deals = std::move(states);
  working.crm_stamp = snapshot.crm_stamp;
}

// Announces each upcoming event once per key. The key ends in the start time, so an event moved to
// another time has a new key and is announced again.
void calendar_news(const SourceSnapshot& snapshot, double now, BotMind& working, std::vector<WatchLine>& lines) {
  std::vector<std::string> seen = working.calendar_seen.value_or(std::vector<std::string>{});
  std::vector<std::string> announced;
  for (const auto& event : **snapshot.upcoming) {
    if (std::find(seen.begin(), seen.end(), event.key) != seen.end()) continue;
    // The last "@" parts the id from the start, so an id may contain one itself: "a@b@7800" gives
    // "a@b".
    std::size_t at = event.key.rfind('@');
    std::string id = at == std::string::npos ? event.key : event.key.substr(0, at);
    // Rounded to the nearest minute: 890 s before the start reads as 15 minutes.
    lines.push_back({fmt::format("[cal:{}] event '{}' starts in {} minutes", id, event.title,
                                 std::llround((event.start - now) / 60)),
                     std::nullopt, now, false});
    announced.push_back(event.key);
  }
  std::vector<std::string> kept;
  for (const auto& key : seen) {
    std::size_t at = key.rfind('@');
    if (at == std::string::npos) continue;
    auto start = system::parse_signed_decimal<std::int64_t>(key.substr(at + 1));
    // Keys stay until 1800 s after the start and then go, which keeps the list from growing
    // without end. A key without a readable start is dropped at once.
    if (start && static_cast<double>(*start) >= now - 1800) kept.push_back(key);
  }
  for (auto& key : announced) kept.push_back(std::move(key));
  // Sorting comes first because unique removes only neighbouring duplicates.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  working.calendar_seen = std::move(kept);
  working.calendar_stamp = snapshot.calendar_stamp;
}

void events_news(const Bot& bot, const BotWatch& watch, const SourceSnapshot& snapshot, BotMind& working,
                 std::vector<WatchLine>& lines) {
  const auto& events = **snapshot.events;
  const std::uint64_t seen = working.event_id.value_or(0);
  for (const auto& event : events) {
    // Asks the shared filter about a list of one event, so news and counting follow the same rule.
    if (event.id <= seen || count_matching_events(watch, bot.name, {event}) != 1) continue;
    std::string text = fmt::format("[event:{}] {} ({}): {}", event.id, event.topic, event.source, event.message);
    if (event.ref) text += fmt::format(" [{}]", *event.ref);
    lines.push_back({std::move(text), std::nullopt, event.time - kWatchEpoch, false});
  }
  // Relies on the last event having the highest id; the step below makes the same assumption.
  std::uint64_t last = events.empty() ? 0 : events.back().id;
  // Keeps the old mark when the snapshot holds no events.
  working.event_id = std::max(last, seen);
}

}  // namespace

// States other than "attention" and "finished" are worded as failures. The excerpt is added to
// attention and failure lines, not to finished ones.
std::string run_news_line(const RunNotice& notice) {
  std::string head = fmt::format("[run:{}/{}] workflow {} '{}' run {}", notice.workflow, notice.run, notice.workflow,
                                 notice.name, notice.run);
  std::string suffix = notice.excerpt.empty() ? "" : ": " + notice.excerpt;
  if (notice.state == "attention") return fmt::format("{} needs attention at step {}{}", head, notice.step, suffix);
  if (notice.state == "finished") return head + " finished";
  return fmt::format("{} failed at step {}{}", head, notice.step, suffix);
}

std::uint64_t count_matching_events(const BotWatch& watch, std::string_view bot_name,
                                    const std::vector<EventLine>& events) {
  return static_cast<std::uint64_t>(std::count_if(events.begin(), events.end(), [&](const EventLine& event) {
    // Events the bot sent itself, or that name it as their bot, do not count, so it is not woken
    // by its own doing.
    if (same_name(event.source, bot_name)) return false;
    if (event.bot && same_name(*event.bot, bot_name)) return false;
    return watch_accepts_topic(watch, event.topic);
  }));
}

void hub_news_step(const Bot& bot, const BotWatch& watch, const std::vector<std::string>& sources,
                   const SourceSnapshot& snapshot, double now, BotMind& working, std::vector<WatchLine>& lines) {
  // The order of these calls is the order of the areas in the resulting lines.
  if (watched(sources, "docs") && snapshot.docs) docs_news(snapshot, working, lines);
  if (watched(sources, "workflows") && snapshot.workflows) workflows_news(bot, watch, snapshot, now, working, lines);
  if (watched(sources, "runs") && snapshot.run_notices) runs_news(bot, watch, snapshot, working, lines);
  if (watched(sources, "mail") && snapshot.mail) mail_news(snapshot, now, working, lines);
  if (watched(sources, "crm") && snapshot.deals) crm_news(snapshot, now, working, lines);
  if (watched(sources, "calendar") && snapshot.upcoming) calendar_news(snapshot, now, working, lines);
  if (watched(sources, "alerts") && snapshot.alerts) alerts_news(bot, snapshot, now, working, lines);
  // The event mark moves on even for a bot that does not watch events, so if it starts to later,
  // it gets the newer ones and not the whole backlog.
  if (snapshot.events) {
    if (watched(sources, "events")) events_news(bot, watch, snapshot, working, lines);
    else working.event_id = (*snapshot.events)->empty() ? 0 : (*snapshot.events)->back().id;
  }
}

}  // namespace bm::bot
