/*
 * Finds a bot by its typed name and runs one watch look for it, or for each autonomous bot when no
 * name is given. The chosen bots share a single source snapshot scanned up front, so they are all
 * judged against the same state and the same `now`. Each bot's stored mind is then loaded and
 * handed to `bot_watch_tick`, and the findings move into that bot's report. The scan and the ticks
 * both run between `begin_scan_scope` and `end_scan_scope`, and the minds are not written back
 * here.
 */
#include "bot/bot_dry_run.h"

#include <fmt/format.h>
#include <optional>

#include "bot/bot_mind.h"
#include "bot/wake_pass.h"
#include "bot/watch_command.h"
#include "bot/watch_pass.h"
#include "bot/watch_poll.h"
#include "bot/watch_scan.h"
#include "bot/watch_tick.h"
#include "bot/watch_timers.h"
#include "mission/launch/approval.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;

// Three passes in falling priority: current names, then the "formerly" lists, then the "bench"
// alias. A bot now called "scout" therefore wins over one that merely used to be called that,
// whatever their order in `bots`.
std::optional<Bot> bot_by_name(const std::vector<Bot>& bots, std::string_view name) {
  std::string_view trimmed = system::trim(name);
  while (!trimmed.empty() && trimmed.front() == '@') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '@') trimmed.remove_suffix(1);
  const std::string wanted = system::to_lower(trimmed);
  if (wanted.empty()) return std::nullopt;
  for (const auto& bot : bots)
    if (system::to_lower(bot.name) == wanted) return bot;
  for (const auto& bot : bots) {
    const Json* formerly = bot.extra.find("formerly");
    if (!formerly || !formerly->is_array()) continue;
    for (const auto& old : *formerly)
      if (old.is_string() && system::to_lower(old.get<std::string>()) == wanted) return bot;
  }
  if (wanted == "bench")
    for (const auto& bot : bots)
      if (system::to_lower(bot.name) == "benchmark") return bot;
  return std::nullopt;
}

std::expected<std::vector<DryRunReport>, std::string> bot_dry_run(const fs::path& data, const fs::path& hub,
                                                                  const std::optional<fs::path>& project,
                                                                  std::optional<std::string_view> name) {
  std::vector<Bot> listed, chosen;
  // Runs parallel to `listed`: entry i tells whether bot i came from a workflow, so both must be
  // pushed together.
  std::vector<bool> trigger;
  for (auto& watcher : list_watchers(data, hub)) {
    trigger.push_back(watcher.from_workflow);
    listed.push_back(std::move(watcher.bot));
  }
  if (name && !system::trim(*name).empty()) {
    // The search covers all of `listed`, so a workflow trigger can be looked at by name although
    // the branch below leaves triggers out.
    auto found = bot_by_name(listed, *name);
    if (!found) return std::unexpected(fmt::format("There is no bot {}.", system::trim(*name)));
    chosen.push_back(std::move(*found));
  } else {
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (!trigger[i] && bot_is_autonomous(listed[i])) chosen.push_back(listed[i]);
  }

  const double now = std::max(watch_now(), -MIND_EPOCH_OFFSET);
  const std::string approval = mission::approval_mode(data);
  ProjectWatchState state;
  state.hub_dir = hub;
  state.data_dir = data;
  state.project_dir = project;
  WatchPassCache cache;
  begin_scan_scope();
  SourceSnapshot snapshot = scan_project_sources(state, sources_to_scan(chosen), cache, now);
  {
    std::set<std::string> names;
    // Names come from `listed`, not `chosen`, so a dry run of one bot still knows the names of the
    // others.
    for (const auto& bot : listed) names.insert(bot.name);
    snapshot.bot_names = std::make_shared<const std::set<std::string>>(std::move(names));
    if (auto plan = remote_fetch_plan(chosen)) snapshot.remote_plan = std::make_shared<const RemoteFetchPlan>(*plan);
  }

  std::vector<DryRunReport> reports;
  std::size_t line_count = 0;
  for (const auto& bot : chosen) {
    std::optional<BotMind> mind = load_bot_mind(hub, bot.name);
    DryRunReport report;
    report.bot = bot;
    if (mind) {
      // The head is read from a fresh encoding of the mind, before the next-check times are
      // cleared below, so `timing` keeps the stored schedule.
      if (auto head = parse_mind_head(encode_bot_mind(*mind))) report.timing = *head;
      report.saved_judgments = mind->saved_judgments;
      // Every watched address is fetched now, whatever its next-check time.
      if (mind->web)
        for (auto& [address, entry] : *mind->web) entry.next.reset();
    }
    WatchFindings tick = bot_watch_tick(bot, mind, snapshot, project, now, approval, false);
    report.lines = std::move(tick.lines);
    report.filtered = tick.filtered;
    report.probed = tick.probe_exit;
    report.first = tick.first_look;
    report.held = std::move(tick.note);
    // Counted before `report` is moved away on the next line.
    line_count += report.lines.size();
    reports.push_back(std::move(report));
  }
  system::log_line(
      "bot", fmt::format("dry run in {}: {} bots, {} lines", hub.filename().string(), reports.size(), line_count));
  end_scan_scope();
  return reports;
}

}  // namespace bm::bot
