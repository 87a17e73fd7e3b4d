#include "bot/watch_outcome.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <sys/stat.h>

#include "bot/compose_memory.h"
#include "bot/compose_summary.h"
#include "bot/watch_filters.h"
#include "bot/watch_hold.h"
#include "bot/watch_mission.h"
#include "bot/watch_record.h"
#include "hub/app_events.h"
#include "hub/channel_post.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/text.h"
#include "system/json.h"
#include "system/log.h"

namespace bm::bot {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The marks a look moved that are kept even when the bot does not act on it.
bool merge_poll_marks(BotMind& into, const BotMind& from) {
  BotMind before = into;
  into.probed_at = from.probed_at;
  into.probe_hash = from.probe_hash;
  into.probe_quiet = from.probe_quiet;
  into.web = from.web;
  into.remote_at = from.remote_at;
  into.remote_next = from.remote_next;
  into.remote_fails = from.remote_fails;
  into.every_at = from.every_at;
  return !(before == into);
}

void keep_newest(std::vector<std::string>& lines) {
  if (lines.size() > kPendingLines) lines.erase(lines.begin(), lines.end() - kPendingLines);
}

// Where a line came from, by its first characters: "#" channels, "[web:" web, ...
std::string line_source_kinds(const std::vector<std::string>& lines) {
  std::vector<std::string> kinds;
  for (const auto& line : lines) {
    std::string kind = line.starts_with('#')          ? "channels"
                       : line.starts_with("[web:")    ? "web"
                       : line.starts_with("[ref:")    ? "refs"
                       : line.starts_with("probe ")   ? "probe"
                       : line.starts_with("scheduled") ? "every"
                                                       : "news";
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  std::string out;
  for (const auto& kind : kinds) out += (out.empty() ? "" : ",") + kind;
  return out;
}

std::string bullets(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "- " : "\n- ") + line;
  return out;
}

std::uint64_t channel_mark(const std::filesystem::path& hub, const std::string& channel) {
  auto file = hub::channel_file(hub, channel);
  struct stat st {};
  return file && ::stat(file->c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// An action that went through: the mind remembers it, and a pass streak ends.
void record_action(BotMind& mind, std::string last, std::string_view kind, std::string_view memory, double now) {
  mind.last = std::move(last);
  mind.last_took_ms.reset();
  remember_in_mind(mind, kind, memory, now);
  mind.passes.reset();
}

std::string alert_id(double now) {
  std::random_device random;
  std::uint32_t bytes = random();
  auto ms = static_cast<std::int64_t>(std::max(now, 0.0) * 1000);
  return fmt::format("watch-{}-{:08x}", ms, bytes);
}

}  // namespace

std::pair<std::string, std::string> watch_issue_text(std::string_view bot, const std::vector<std::string>& lines) {
  std::string source(system::trim(lines.empty() ? std::string(bot) : lines.front()));
  std::string title;
  if (system::utf8_char_count(source) > 80) title = std::string(system::utf8_first_chars(source, 79)) + "\u2026";
  else if (!source.empty()) title = source;
  else title = fmt::format("@{} watch", bot);
  return {title, bullets(lines)};
}

bool is_lightweight_bot(const Bot& bot) { return watch_acts_directly(bot); }

std::uint64_t open_missions_of_bot(const MissionList& missions, std::string_view bot) {
  return static_cast<std::uint64_t>(std::count_if(missions.begin(), missions.end(), [&](const auto& mission) {
    return mission->bot() == bot && mission->status() != "merged";
  }));
}

AppliedLook act_on_watch_findings(const std::filesystem::path& hub, const Bot& bot, const std::optional<BotMind>& stored,
                               WatchFindings tick, const std::shared_ptr<const MissionList>& missions, double now, bool forced,
                               std::string_view language, std::vector<WakeJob>& jobs) {
  const bool trigger = json_int64(bot.extra.find("workflowTrigger")).has_value();
  const std::string tag = trigger ? "workflow" : "bot";
  const std::string project = hub.filename().string();
  const BotWatch watch = bot_watch_of(bot).value_or(BotWatch{});
  auto log = [&](const std::string& line) { system::log_line(tag, line); };
  auto save = [&](const BotMind& mind) -> std::optional<BotMind> {
    if (auto saved = save_bot_mind(hub, bot.name, mind); !saved)
      log(fmt::format("{} could not save its mind in {}: {}", bot.name, project, saved.error()));
    return mind;
  };
  auto held = [](std::string label, std::optional<BotMind> mind) {
    return AppliedLook{WakeOutcome{LookKind::held, std::move(label), {}, std::nullopt, {}}, std::move(mind)};
  };
  // Holds that keep the stored mind, with only the look's poll marks merged in.
  auto marks_mind = [&](bool& changed) {
    BotMind second = stored.value_or(BotMind{});
    changed = merge_poll_marks(second, tick.mind);
    return second;
  };

  if (tick.note) return held(*tick.note, std::nullopt);
  BotMind working = std::move(tick.mind);
  if (tick.filtered > 0) working.filtered_count = saturating_add(working.filtered_count.value_or(0), tick.filtered);
  std::vector<std::string> lines = std::move(tick.lines);

  if (lines.empty()) {
    if (tick.first_look) {
      auto mind = save(working);
      log(fmt::format("{} started watching {}: {} sources", bot.name, project, known_hub_areas(watch).size()));
      return {WakeOutcome{LookKind::watching, {}, {}, std::nullopt, {}}, mind};
    }
    if (tick.filtered > 0) working.saved_judgments = saturating_add(working.saved_judgments.value_or(0), 1);
    std::optional<BotMind> mind;
    if (!(stored && *stored == working)) mind = save(working);
    if (tick.filtered > 0)
      log(fmt::format("{} skipped {} lines in {}: none matched its sources or filters", bot.name, tick.filtered, project));
    return {WakeOutcome{LookKind::quiet, {}, {}, std::nullopt, {}}, mind};
  }

  if (!forced && watch.debounce.value_or(0) != 0) {
    double window = std::clamp(static_cast<double>(*watch.debounce), 5.0, 3600.0);
    bool all_pending = stored && stored->pending_lines && stored->debounce_until &&
                       std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
                         return std::find(stored->pending_lines->begin(), stored->pending_lines->end(), line) !=
                                stored->pending_lines->end();
                       });
    if (all_pending && now < *stored->debounce_until - 0.001) {
      working.pending_lines = stored->pending_lines;
      working.debounce_until = stored->debounce_until;
      std::optional<BotMind> mind;
      if (!(*stored == working)) mind = save(working);
      auto left = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(*stored->debounce_until - now)));
      return held(fmt::format("debouncing ({}s left)", left), mind);
    }
    if (all_pending) {
      working.pending_lines.reset();
      working.debounce_until.reset();
    } else {
      std::vector<std::string> pending = stored && stored->pending_lines ? *stored->pending_lines : std::vector<std::string>{};
      for (const auto& line : lines)
        if (std::find(pending.begin(), pending.end(), line) == pending.end()) pending.push_back(line);
      keep_newest(pending);
      working.pending_lines = std::move(pending);
      working.debounce_until = now + window;
      auto mind = save(working);
      std::string text = fmt::format("debouncing ({}s)", static_cast<std::int64_t>(window));
      log(fmt::format("{} buffered {} line(s) in {} ({})", bot.name, lines.size(), project, text));
      return held(text, mind);
    }
  }
  if (!forced) {
    std::uint64_t needed = std::min<std::uint64_t>(std::max<std::uint64_t>(watch.min_matches.value_or(1), 1), 50);
    if (needed > 1 && lines.size() < needed) {
      bool changed = false;
      BotMind second = marks_mind(changed);
      std::vector<std::string> pending = second.pending_lines.value_or(std::vector<std::string>{});
      std::size_t had = pending.size();
      auto before = pending;
      for (const auto& line : lines)
        if (std::find(pending.begin(), pending.end(), line) == pending.end()) pending.push_back(line);
      keep_newest(pending);
      std::optional<BotMind> mind;
      if (pending != before) {
        second.pending_lines = std::move(pending);
        mind = save(second);
      } else if (changed) {
        mind = save(second);
      }
      std::string text = fmt::format("waiting for {} matches (have {})", needed, lines.size());
      if (lines.size() != had) log(fmt::format("{} has {} matched lines in {} but waits: {}", bot.name, lines.size(), project, text));
      return held(text, mind);
    }
  }
  const std::string kind = trigger ? "workflow" : step_kind(watch.action);
  if (kind == "mission" || kind == "judge") {
    std::shared_ptr<const MissionList> list = missions;
    if (!list) list = std::make_shared<const MissionList>(hub::read_missions(hub));
    if (auto busy = open_missions_of_bot(*list, bot.name); busy >= kBusyMissions) {
      bool changed = false;
      BotMind second = marks_mind(changed);
      auto mind = save(second);
      std::string text = fmt::format("busy with {} missions", busy);
      log(fmt::format("{} has {} new things in {} but does not look: {}", bot.name, lines.size(), project, text));
      return held(text, mind);
    }
  }
  const std::string today = format_event_time(now);
  const bool lightweight = is_lightweight_bot(bot);
  if (!lightweight && stored && stored->day == today && stored->looks_today.value_or(0) >= kDailyLookBudget) {
    bool changed = false;
    BotMind second = marks_mind(changed);
    std::optional<BotMind> mind;
    if (changed) mind = save(second);
    std::string text = fmt::format("used its {} looks today", kDailyLookBudget);
    system::log_once(tag, fmt::format("{}|{}|{}", project, bot.name, today),
                     fmt::format("{} has {} new things in {} but does not look: {}", bot.name, lines.size(), project, text));
    return held(text, mind);
  }
  if (lightweight) {
    if (working.day != today) working.looks_today.reset();
  } else {
    working.looks_today = working.day == today && working.looks_today ? *working.looks_today + 1 : 1;
  }
  working.day = today;
  working.looked = now;
  working.last_trigger = line_source_kinds(lines);

  const bool korean = system::ui_is_korean();
  auto quiet = [&](const std::string& line) {
    auto mind = save(working);
    if (!line.empty()) log(line);
    return AppliedLook{WakeOutcome{LookKind::quiet, {}, {}, std::nullopt, {}}, mind};
  };
  // GitHub items by people outside the project are posted as news and trigger nothing;
  // a say bot simply says them with the rest.
  std::size_t outside_lines = 0;
  if (kind != "say") {
    std::vector<std::string> outside, rest;
    for (auto& line : lines) (is_outside_author_line(line) ? outside : rest).push_back(std::move(line));
    lines = std::move(rest);
    outside_lines = outside.size();
    if (!outside.empty()) {
      if (auto posted = hub::post_channel_message(hub, tick.channel, bot.name, deterministic_watch_summary(outside, language));
          !posted)
        log(fmt::format("{} could not post outside-author news in {}: {}", bot.name, project, posted.error()));
      if (kind == "judge" || kind == "mission")
        log(fmt::format("{} kept {} outside-author github line(s) in {} as news only", bot.name, outside.size(), project));
      else
        log(fmt::format("{} kept {} outside-author github line(s) in {} as news only; they trigger no {} action", bot.name,
                        outside.size(), project, kind));
    }
  }
  if (outside_lines > 0 && lines.empty()) {
    if (kind != "judge" && kind != "mission") return quiet("");
    if (std::uint64_t mark = channel_mark(hub, tick.channel)) working.channels[tick.channel] = mark;
    auto mind = save(working);
    return {WakeOutcome{LookKind::posted, {}, {}, std::nullopt, tick.channel}, mind};
  }
  if (kind == "workflow") {
    std::optional<std::int64_t> number = json_int64(bot.extra.find("workflowTrigger"));
    if (!number && watch.workflow && *watch.workflow > 0) number = static_cast<std::int64_t>(*watch.workflow);
    auto mind = save(working);
    if (!number || *number <= 0) {
      log(fmt::format("{} has workflow action in {} but no workflow number: left quiet", bot.name, project));
      return {WakeOutcome{LookKind::quiet, {}, {}, std::nullopt, {}}, mind};
    }
    log(fmt::format("{} will run workflow {} in {} from {} news lines, without a model", bot.name, *number, project,
                    lines.size()));
    jobs.push_back(WakeJob{bot, lines, tick.channel, false, number});
    return {WakeOutcome{LookKind::run_workflow, {}, std::move(lines), number, {}}, mind};
  }
  if (kind == "say") {
    std::string channel = watch_target_channel(watch).value_or(tick.channel);
    if (summary_needs_model(lines, language)) {
      auto mind = save(working);
      log(fmt::format("{} queued {} watched line(s) for natural-language polishing to #{} ({}) in {}", bot.name,
                      lines.size(), channel, language, project));
      jobs.push_back(WakeJob{bot, lines, channel, true, std::nullopt});
      return {WakeOutcome{LookKind::judging, {}, std::move(lines), std::nullopt, {}}, mind};
    }
    auto posted = hub::post_channel_message(hub, channel, bot.name, deterministic_watch_summary(lines, language));
    if (!posted)
      return quiet(fmt::format("{} could not post lightweight summary to #{} in {}: {}", bot.name, channel, project,
                               posted.error()));
    record_action(working, fmt::format("{} #{}", korean ? "채널 게시:" : "Posted to", channel), "say",
                  fmt::format("posted {} lines to #{}", lines.size(), channel), now);
    if (std::uint64_t mark = channel_mark(hub, channel)) working.channels[channel] = mark;
    auto mind = save(working);
    log(fmt::format("{} posted {} watched lines to #{} in {} without a model", bot.name, lines.size(), channel, project));
    return {WakeOutcome{LookKind::posted, {}, {}, std::nullopt, channel}, mind};
  }
  if (kind == "alert") {
    WatchAlert alert = compose_watch_alert(bot.name, lines, language);
    std::string id = alert_id(now);
    Json record = Json::object();
    record["id"] = id;
    record["bot"] = bot.name;
    record["title"] = alert.title;
    record["text"] = std::string(system::utf8_first_chars(alert.body, 600));
    record["level"] = "info";
    record["created"] = std::isfinite(now) ? Json(now) : Json(nullptr);
    std::error_code error;
    std::filesystem::create_directories(hub / "alerts", error);
    auto written = error ? system::IoResult<void>(std::unexpected(system::IoError::from_errno(error.value())))
                         : system::write_file_atomic(hub / "alerts" / (id + ".json"), record.dump());
    if (!written)
      return quiet(fmt::format("{} could not raise lightweight alert in {}: {}", bot.name, project, written.error().text()));
    hub::raise_alert_event(hub, id, bot.name, alert.title);
    record_action(working, fmt::format("{} {}", korean ? "알림:" : "Alerted:", alert.title), "alert", alert.title, now);
    if (working.alerts && std::find(working.alerts->begin(), working.alerts->end(), id) == working.alerts->end())
      working.alerts->push_back(id);
    auto mind = save(working);
    log(fmt::format("{} raised alert {} in {} from {} watched lines without a model", bot.name, id, project, lines.size()));
    return {WakeOutcome{LookKind::alerted, {}, {}, std::nullopt, id}, mind};
  }
  if (kind == "issue") {
    auto [title, body] = watch_issue_text(bot.name, lines);
    auto issue = hub::create_issue(hub, title, body, bot.name);
    if (!issue) return quiet(fmt::format("{} could not create lightweight issue in {}: {}", bot.name, project, issue.error()));
    record_action(working, fmt::format("{} #{} {}", korean ? "이슈 생성:" : "Opened issue:", issue->id, title), "issue",
                  fmt::format("#{} {}", issue->id, title), now);
    working.issues[std::to_string(issue->id)] = issue->status;
    auto mind = save(working);
    log(fmt::format("{} opened issue #{} in {} from {} watched lines without a model", bot.name, issue->id, project,
                    lines.size()));
    return {WakeOutcome{LookKind::opened_issue, {}, {}, std::nullopt, std::to_string(issue->id)}, mind};
  }
  if (kind == "emit") {
    const std::string topic = watch_emit_topic(watch, bot.name);
    auto event = hub::append_hub_event(hub, topic, bullets(lines), {}, bot.name, "bot");
    if (!event && event.error() == hub::kRepeatedEvent) return quiet("");
    if (!event) return quiet(fmt::format("{} could not emit event {} in {}: {}", bot.name, topic, project, event.error()));
    record_action(working, fmt::format("{} {} (#{})", korean ? "이벤트 발행:" : "Emitted event:", topic, *event), "emit",
                  fmt::format("{} #{} ({} lines)", topic, *event, lines.size()), now);
    // The bot's own event must not wake it again.
    working.event_id = std::max(working.event_id.value_or(0), *event);
    auto mind = save(working);
    log(fmt::format("{} emitted event #{} ({}) in {} from {} watched lines without a model", bot.name, *event, topic,
                    project, lines.size()));
    return {WakeOutcome{LookKind::emitted_event, {}, {}, std::nullopt, std::to_string(*event)}, mind};
  }
  if (kind == "mission") {
    auto mission = take_watch_mission(hub, bot, lines, tick.channel, language);
    if (!mission) {
      log(fmt::format("{} could not take on its watched news in {}: {}", bot.name, project, mission.error()));
      return held(mission.error(), std::nullopt);
    }
    std::string named = fmt::format("{} {}", mission->id, mission->title);
    record_action(working, fmt::format("{} {}", korean ? "작업 맡음:" : "Took mission:", named), "mission", named, now);
    if (std::uint64_t mark = channel_mark(hub, tick.channel)) working.channels[tick.channel] = mark;
    auto mind = save(working);
    return {WakeOutcome{LookKind::took_mission, {}, {}, std::nullopt, std::to_string(mission->id)}, mind};
  }
  auto mind = save(working);
  log(fmt::format("{} looks at {} new things in {} ({} filtered out)", bot.name, lines.size(), project, tick.filtered));
  jobs.push_back(WakeJob{bot, lines, tick.channel, false, std::nullopt});
  return {WakeOutcome{LookKind::judging, {}, std::move(lines), std::nullopt, {}}, mind};
}

}  // namespace bm::bot
