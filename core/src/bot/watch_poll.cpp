/*
 * Works out when each polled source of a bot (probe command, web address, github repository,
 * remote branches) is next due, and keeps the process-wide table of background results and runs
 * behind those answers. A due function returns a time, which may be `now`, or none when there is
 * nothing to poll or a run is still in flight. With probes_off_thread set, a stored result later
 * than the time in the bot's mind makes the source due at once, so that the result gets picked up.
 * Callers bracket a run with begin_background_run and end_background_run. Results and runs have
 * separate locks, and no function here holds both.
 */
#include "bot/watch_poll.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "bot/watch_refs.h"
#include "system/text.h"

namespace bm::bot {
namespace {

// lowest() is the most negative double, while min() would be the smallest positive one. It stands
// in for a missing time, so a first result counts as newer.
constexpr double kSmallest = std::numeric_limits<double>::lowest();

// Both containers use keys from background_key. The map's sort order matters:
// hub_background_results reads one hub's entries as a single range.
struct Background {
  std::mutex results_lock;
  std::map<std::string, ProbeResult> results;
  std::mutex running_lock;
  std::set<std::string> running;
};

Background& background() {
  // Built on the first call, which C++ makes thread-safe, and then shared by all hubs in the
  // process.
  static Background table;
  return table;
}

std::optional<double> later_result(std::string_view hub_text, std::string_view item, std::optional<double> since) {
  auto result = background_result(hub_text, item);
  // Strictly later: a result with the same time as `since` has already been taken in.
  if (result && result->at > since.value_or(kSmallest)) return result->at;
  return std::nullopt;
}

// I x 2^k, capped at 4 x I; saturates rather than overflowing.
double backed_off(double interval, std::uint32_t quiet) {
  // Three quiet runs make one doubling, two at most. With an interval of 300, quiet 0 to 2 gives
  // 300, 3 to 5 gives 600, and 6 or more gives 1200.
  std::uint32_t doublings = std::min<std::uint32_t>(quiet / 3, 2);
  return std::min(interval * std::pow(2.0, doublings), 4 * interval);
}

}  // namespace

std::string background_key(std::string_view hub_text, std::string_view item) { return fmt::format("{}\n{}", hub_text, item); }

void record_background_result(std::string_view hub_text, std::string_view item, ProbeResult result) {
  auto& table = background();
  std::lock_guard guard(table.results_lock);
  // A result lives until one comes in at least a day after it.
  std::erase_if(table.results, [&](const auto& entry) { return entry.second.at <= result.at - 86400; });
  table.results.insert_or_assign(background_key(hub_text, item), std::move(result));
}

std::map<std::string, ProbeResult> hub_background_results(std::string_view hub_text) {
  auto& table = background();
  // The empty item leaves the newline at the end of the prefix, so hub "/a" does not pick up the
  // entries of "/ab".
  std::string prefix = background_key(hub_text, "");
  std::map<std::string, ProbeResult> out;
  std::lock_guard guard(table.results_lock);
  for (auto it = table.results.lower_bound(prefix); it != table.results.end() && it->first.starts_with(prefix); ++it)
    out.emplace(it->first.substr(prefix.size()), it->second);
  return out;
}

std::optional<ProbeResult> background_result(std::string_view hub_text, std::string_view item) {
  auto& table = background();
  std::lock_guard guard(table.results_lock);
  auto it = table.results.find(background_key(hub_text, item));
  if (it == table.results.end()) return std::nullopt;
  // Returned as a copy, since another thread may replace or erase the entry once the lock is
  // released.
  return it->second;
}

bool background_result_newer(const std::filesystem::path& hub, std::string_view item, std::optional<double> since) {
  return later_result(hub.string(), item, since).has_value();
}

bool begin_background_run(std::string_view hub_text, std::string_view item) {
  auto& table = background();
  std::lock_guard guard(table.running_lock);
  // Testing and marking are one insert under the lock, so of two threads asking for the same item
  // only one gets true.
  return table.running.insert(background_key(hub_text, item)).second;
}

void end_background_run(std::string_view hub_text, std::string_view item) {
  auto& table = background();
  std::lock_guard guard(table.running_lock);
  table.running.erase(background_key(hub_text, item));
}

bool background_running_key(std::string_view hub_text, std::string_view item) {
  auto& table = background();
  std::lock_guard guard(table.running_lock);
  return table.running.contains(background_key(hub_text, item));
}

bool background_running(const std::filesystem::path& hub, std::string_view item) {
  return background_running_key(hub.string(), item);
}

// The leading \x01 sets these items apart from probes, whose item is the command text itself.
std::string web_item(std::string_view address) { return fmt::format("\x01web {}", address); }
std::string github_item(std::string_view repo) { return fmt::format("\x01github {}", repo); }

bool probe_allowed(const BotWatch& watch, std::string_view approval_mode) {
  // probe_by is not a field of BotWatch, so the stored reader leaves it in `extra`. A missing or
  // non-text value allows the probe.
  const Json* by = watch.extra.find("probe_by");
  if (!by || !by->is_string()) return true;
  std::string who = system::to_lower_ascii(by->get_ref<const std::string&>());
  if (who == "agent") return approval_mode == "all";
  return who != "template";
}

std::optional<std::string> counted_probe(const BotWatch& watch, std::string_view approval_mode) {
  if (!watch.probe) return std::nullopt;
  std::string probe(system::trim(*watch.probe));
  if (probe.empty() || probe == WATCH_PROBE_PLACEHOLDER || !probe_allowed(watch, approval_mode)) return std::nullopt;
  return probe;
}

std::optional<double> probe_due(const ProjectWatchState& state, const BotWatch& watch, const std::optional<BotMind>& mind,
                                std::string_view approval_mode, double now) {
  auto probe = counted_probe(watch, approval_mode);
  if (!probe) return std::nullopt;
  if (state.probes_off_thread) {
    std::optional<double> since = mind ? mind->probed_at : std::nullopt;
    // The unseen result is tested before the running mark, so it is picked up even if the next run
    // has already begun.
    if (background_result_newer(state.hub_dir, *probe, since)) return now;
    if (background_running(state.hub_dir, *probe)) return std::nullopt;
  }
  if (!mind || !mind->probed_at) return now;
  // The floor is applied here because read_stored_watch checks no ranges. A probe_every of 10
  // becomes 30, and with 3 quiet runs the next probe is due 60 seconds after probed_at.
  double interval = watch.probe_every ? std::max(static_cast<double>(*watch.probe_every), kSmallestProbeInterval)
                                      : kDefaultProbeInterval;
  return *mind->probed_at + backed_off(interval, mind->probe_quiet.value_or(0));
}

std::vector<std::string> watch_urls_for_timing(const BotWatch& watch) {
  std::vector<std::string> out;
  if (watch.urls)
    for (const auto& entry : *watch.urls) {
      // Blank entries do not count towards the limit, as only kept addresses are in `out`.
      if (out.size() >= kWatchMaxUrls) break;
      if (auto trimmed = system::trim(entry); !trimmed.empty()) out.emplace_back(trimmed);
    }
  return out;
}

bool watch_sources_include_github(const BotWatch& watch) {
  return std::any_of(watch.sources.begin(), watch.sources.end(),
                     [](const std::string& s) { return system::to_lower_ascii(system::trim(s)) == "github"; });
}

// Gives one entry per address, in the order of watch_urls_for_timing. An address with a run in
// flight gets none rather than being left out, so positions still match.
std::vector<std::optional<double>> web_dues(const ProjectWatchState& state, const BotWatch& watch,
                                            const std::optional<BotMind>& mind, double now) {
  std::vector<std::optional<double>> out;
  for (const auto& address : watch_urls_for_timing(watch)) {
    const MindWeb* poll = nullptr;
    if (mind && mind->web)
      if (auto it = mind->web->find(address); it != mind->web->end()) poll = &it->second;
    std::string item = web_item(address);
    if (state.probes_off_thread) {
      if (background_result_newer(state.hub_dir, item, poll ? poll->at : std::nullopt)) {
        out.emplace_back(now);
        continue;
      }
      if (background_running(state.hub_dir, item)) {
        out.emplace_back(std::nullopt);
        continue;
      }
    }
    out.emplace_back(poll && poll->next ? *poll->next : now);
  }
  return out;
}

std::optional<double> github_due(const ProjectWatchState& state, const Bot& bot, const std::optional<BotMind>& mind,
                                 double now) {
  auto watch = bot_watch_of(bot);
  if (!watch || !watch_sources_include_github(*watch) || !state.project_dir) return std::nullopt;
  auto repo = github_repo_of(*state.project_dir);
  if (!repo) return std::nullopt;
  const MindGithub* poll = nullptr;
  // What the mind holds about another repository is ignored, so a changed repository is due at
  // once unless a run is in flight. A mind that names no repository still counts.
  if (mind && mind->github && (!mind->github->repo || *mind->github->repo == *repo)) poll = &*mind->github;
  std::string item = github_item(*repo);
  if (state.probes_off_thread) {
    if (background_result_newer(state.hub_dir, item, poll ? poll->at : std::nullopt)) return now;
    if (background_running(state.hub_dir, item)) return std::nullopt;
  }
  return poll && poll->next ? *poll->next : now;
}

std::optional<RemoteFetchPlan> remote_fetch_plan(const std::vector<Bot>& bots) {
  // A set drops duplicates and sorts, so the listing does not depend on the order of the bots.
  std::set<std::string> branches;
  std::optional<std::uint64_t> interval;
  for (const auto& bot : bots) {
    auto watch = bot_watch_of(bot);
    if (!watch) continue;
    bool offers = false;
    for (const auto& name : watch_refs(*watch))
      if (name.starts_with("origin/")) {
        branches.insert(name.substr(7));
        offers = true;
      }
    if (!offers) continue;
    std::uint64_t own = watch->remote_every ? std::max<std::uint64_t>(*watch->remote_every, 120) : 600;
    // The shortest wish wins: one bot asking for 60 (raised to 120) and one asking for nothing
    // (600) give 120.
    interval = interval ? std::min(*interval, own) : own;
  }
  if (!interval) return std::nullopt;
  return RemoteFetchPlan{remote_refs_probe(std::vector<std::string>(branches.begin(), branches.end())), *interval};
}

std::optional<double> remote_refs_due(const ProjectWatchState& state, const Bot& bot, const std::optional<BotMind>& mind,
                                      const std::optional<RemoteFetchPlan>& plan, double now) {
  if (!plan) return std::nullopt;
  auto watch = bot_watch_of(bot);
  if (!watch) return std::nullopt;
  auto refs = watch_refs(*watch);
  if (std::none_of(refs.begin(), refs.end(), [](const std::string& name) { return name.starts_with("origin/"); }))
    return std::nullopt;
  // Unlike the other sources, a run in flight comes first here: even an unseen result waits until
  // the run ends.
  if (state.probes_off_thread && background_running(state.hub_dir, plan->item)) return std::nullopt;
  auto result = background_result(state.hub_dir.string(), plan->item);
  if (!mind) return now;
  double since = mind->remote_at.value_or(kSmallest);
  if (result && result->at > since) return now;
  // The listing is shared, so its age counts as well as this bot's own time. A result at 1000 with
  // interval 600 and remote_next 1500 is due at 1600.
  if (result) return std::max(result->at + static_cast<double>(plan->interval), mind->remote_next.value_or(0));
  return mind->remote_next ? *mind->remote_next : now;
}

}  // namespace bm::bot
