/*
 * Looks at the bots of each project and hands the work found back as jobs, without running it
 * here. sweep_bot_watch takes a waiting trigger request or the ordinary reason and goes through
 * wake_project_bots or wake_one_bot into run_wake_pass, which returns judgments and workflow runs
 * and leaves probes in the state. The caller runs each probe with run_watch_probe, which records
 * its result. Judgments and probes carry a claim on a process-wide registry, so the same one is
 * not queued twice while the claim is held.
 */
#include "bot/wake_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>

#include "bot/bot_folders.h"
#include "bot/trigger_request.h"
#include "bot/watch_areas.h"
#include "bot/watch_command.h"
#include "bot/watch_hold.h"
#include "bot/watch_lease.h"
#include "bot/watch_pass.h"
#include "bot/watch_poll.h"
#include "bot/watch_refs.h"
#include "bot/web_watch.h"
#include "bot/workflow_trigger.h"
#include "bot/github_listing.h"
#include "hub/hub_folders.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// A key in the table means that this bot's judgment in this hub is queued or running. The table is
// shared by the threads of the process, so `keys` is touched only with `lock` held.
struct InFlight {
  std::mutex lock;
  std::map<std::string, std::int64_t> keys;  // queued at, Unix ms
};
InFlight& in_flight() {
  static InFlight table;
  return table;
}

// Takes the lock itself. A thread that already holds it must not release a claim, because
// std::mutex cannot be locked twice.
void release_in_flight(const std::string& key) {
  std::lock_guard guard(in_flight().lock);
  in_flight().keys.erase(key);
}

// Probe claims share the set of background runs in flight, which the watch reads.
void release_probe(const std::string& key) {
  // The key holds the hub path, a line feed and the label. Cutting at the first line feed leaves a
  // label with further line feeds whole.
  std::size_t cut = key.find('\n');
  end_background_run(std::string_view(key).substr(0, cut), std::string_view(key).substr(cut + 1));
}

std::int64_t unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

std::optional<std::int64_t> trigger_number(const Bot& bot) { return json_int64(bot.extra.find("workflowTrigger")); }

// The earliest known time any bot of the project is due again or its hold ends.
std::optional<double> project_next_look(const ProjectWatchState& state, double now) {
  // Keeps the smallest time that is still ahead. At now = 100, with bots due at 90 and 160 and a
  // hold until 130, the answer is 130; the 90 is past and ignored. With nothing ahead it stays
  // empty and the caller picks a default.
  std::optional<double> best;
  auto take = [&](double t) {
    if (t > now && (!best || t < *best)) best = t;
  };
  for (const auto& [name, due] : state.next_due)
    if (due.first) take(due.second);
  for (const auto& [name, until] : state.holds)
    if (until) take(*until);
  if (!state.wanted_runs.empty()) take(now + 1);
  return best;
}

constexpr double kDefaultNextLook = 300;

}  // namespace

RegistryClaim& RegistryClaim::operator=(RegistryClaim&& other) noexcept {
  if (this != &other) {
    // The claim held so far is released first, or its key would stay taken with nobody left to
    // free it. Clearing the other's function afterwards means the moved key is released once, by
    // its new owner.
    release();
    m_key = std::move(other.m_key);
    m_release = other.m_release;
    other.m_release = nullptr;
  }
  return *this;
}

void RegistryClaim::release() {
  if (m_release) m_release(m_key);
  // Makes a second call do nothing.
  m_release = nullptr;
}

double watch_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Watch times count from kWatchEpochOffset instead of 1970. Code that needs Unix seconds has to
  // add it back, as the lease in run_wake_pass does.
  return static_cast<double>(ms) / 1000.0 - kWatchEpochOffset;
}

std::vector<Watcher> list_watchers(const fs::path& data, const fs::path& hub) {
  std::vector<Watcher> out;
  for (auto& bot : list_bots(hub_bots_location(hub))) out.push_back({std::nullopt, std::move(bot), false});
  for (auto& bot : trigger_bots(data, hub)) {
    // Read before the bot is moved into the list. Bots from the hub's own folder get no number and
    // are not marked as coming from a workflow.
    auto number = trigger_number(bot);
    out.push_back({number, std::move(bot), number.has_value()});
  }
  return out;
}

std::string in_flight_key(const fs::path& hub, std::string_view bot) {
  // The bot's name is lower-cased, so "Ann" and "ann" share one key, such as "/hubs/app#ann". The
  // hub path is used as written.
  return fmt::format("{}#{}", hub.string(), system::to_lower_ascii(bot));
}

bool judgment_in_flight(const std::string& key) {
  std::lock_guard guard(in_flight().lock);
  return in_flight().keys.contains(key);
}

std::optional<std::int64_t> judging_since(const fs::path& hub, std::string_view bot) {
  std::lock_guard guard(in_flight().lock);
  auto it = in_flight().keys.find(in_flight_key(hub, bot));
  if (it == in_flight().keys.end()) return std::nullopt;
  return it->second;
}

std::optional<RegistryClaim> claim_judgment(const fs::path& hub, std::string_view bot) {
  std::string key = in_flight_key(hub, bot);
  std::lock_guard guard(in_flight().lock);
  // emplace tests and inserts in one step under the lock, so of two callers at the same moment
  // only one gets the claim.
  if (!in_flight().keys.emplace(key, unix_ms()).second) return std::nullopt;
  return RegistryClaim(std::move(key), release_in_flight);
}

std::optional<ProbeJob> claim_probe(const fs::path& hub, std::string_view label, const std::optional<fs::path>& project,
                                    std::optional<std::string> etag, std::optional<std::string> last_modified) {
  // The run is registered before the job exists; from then on the job's claim is what ends it.
  if (!begin_background_run(hub.string(), label)) return std::nullopt;
  return ProbeJob{hub, std::string(label), RegistryClaim(background_key(hub.string(), label), release_probe), project,
                  std::move(etag), std::move(last_modified)};
}

void prepare_watch_state(BotWakeState& state, const fs::path& data, const fs::path& hub, bool active, std::string_view reason) {
  std::string name = hub.filename().string();
  auto it = state.projects.find(name);
  // Projects are keyed by the last part of the hub path only. If "/b/app" follows "/a/app", the
  // state kept for the other folder is dropped, so that due times and holds of one project are not
  // applied to the other.
  if (it != state.projects.end() && (it->second.hub_dir != hub || it->second.data_dir != data)) {
    state.projects.erase(it);
    it = state.projects.end();
  }
  if (it == state.projects.end()) {
    ProjectWake fresh;
    fresh.hub_dir = hub;
    fresh.data_dir = data;
    fresh.watch.hub_dir = hub;
    fresh.watch.data_dir = data;
    it = state.projects.emplace(name, std::move(fresh)).first;
  }
  it->second.active = active;
  it->second.watch.changed_areas = parse_changed_areas(reason);
}

WakeReport run_wake_pass(BotWakeState& state, const fs::path& data, const fs::path& hub, std::vector<Watcher> watchers,
                         double now, const std::optional<fs::path>& project, bool force, bool whole_project,
                         std::string_view reason) {
  (void)whole_project;
  const std::string hub_name = hub.filename().string();
  // Probes left from an earlier pass are dropped, so the caller has to take them out before it
  // starts another pass.
  state.probes.clear();
  prepare_watch_state(state, data, hub, true, reason);
  ProjectWake& wake = state.projects.at(hub_name);
  wake.watch.probes_off_thread = true;
  for (auto& watcher : watchers) {
    if (!bot_is_autonomous(watcher.bot)) continue;
    if (!judgment_in_flight(in_flight_key(hub, watcher.bot.name))) continue;
    system::log_line(watcher.from_workflow ? "workflow" : "bot",
                     fmt::format("{} still judges in {}: its next look waits for that judgment", watcher.bot.name, hub_name));
    // Keeps a bot that is still judging out of this pass. The watchers were passed by value, so
    // the stored bot keeps its setting; `bots` is copied after this loop so that watch_pass sees
    // the change.
    watcher.bot.autonomous = false;
  }
  std::vector<Bot> bots;
  for (const auto& watcher : watchers) bots.push_back(watcher.bot);

  WakeReport report;
  // The lease comes before any look, so a project held by another owner is not looked at here. The
  // offset turns watch time into Unix seconds.
  if (!take_watch_lease(hub, state.owner, now + kWatchEpochOffset)) {
    report.left_to_other = true;
    return report;
  }
  std::vector<WakeJob> jobs;
  report.looks = watch_pass(wake.watch, bots, project, force, true, now, jobs);

  for (auto& job : jobs) {
    // Workflow runs go out without a claim; the in-flight table covers judgments only.
    if (job.workflow) {
      report.workflow_runs.push_back(std::move(job));
      continue;
    }
    std::string key = in_flight_key(hub, job.bot.name);
    bool queued = false;
    {
      std::lock_guard guard(in_flight().lock);
      // Checked again although judging bots were set aside above: a judgment may have been claimed
      // since then, or this pass may hold two jobs for one bot. The first to insert wins and the
      // other is skipped.
      queued = in_flight().keys.emplace(key, unix_ms()).second;
    }
    if (!queued) {
      system::log_line("bot", fmt::format("{} already has a judgment in flight in {}: skipped a duplicate", job.bot.name, hub_name));
      continue;
    }
    report.judgments.push_back(JudgmentJob{std::move(job.bot), data, hub, std::move(job.lines), std::move(job.channel),
                                           RegistryClaim(key, release_in_flight), project, now, job.summary});
  }
  if (!report.judgments.empty())
    system::log_line("bot", fmt::format("bot wake: {} queued {} judgments off the watch thread", hub_name, report.judgments.size()));

  std::set<std::string> labels;
  // Swapping empties the wanted set, so each label is asked for once. If its probe is already
  // running, the request is dropped and not kept for later.
  labels.swap(wake.watch.wanted_runs);
  std::vector<std::string> names;
  for (const auto& bot : bots) names.push_back(bot.name);
  MindCache minds;
  for (const auto& label : labels) {
    // Passes on the validators remembered from an earlier answer, so that a web or GitHub probe
    // can ask only for changes. Without any, the pair is empty.
    auto validators = mind_validators(hub, names, minds, label).value_or(Validators{});
    if (auto job = claim_probe(hub, label, project, validators.first, validators.second))
      state.probes.push_back(std::move(*job));
    else
      system::log_line("bot", fmt::format("bot wake: {} probe already runs off the watch thread: not asked twice", hub_name));
  }
  if (!state.probes.empty())
    system::log_line("bot", fmt::format("bot wake: {} queued {} probes off the watch thread", hub_name, state.probes.size()));
  return report;
}

WakeReport wake_project_bots(BotWakeState& state, const fs::path& data, const fs::path& hub, const std::optional<fs::path>& project,
                             double now, bool force, std::string_view reason) {
  auto watchers = list_watchers(data, hub);
  // The state keeps its own copy of the bots, made here because the watchers are moved into the
  // pass below.
  std::vector<Bot> copies;
  for (const auto& watcher : watchers) copies.push_back(watcher.bot);
  state.bot_lists.insert_or_assign(hub.filename().string(), std::move(copies));
  return run_wake_pass(state, data, hub, std::move(watchers), now, project, force, true, reason);
}

WakeReport wake_one_bot(BotWakeState& state, const fs::path& data, const fs::path& hub, const Bot& bot, double now,
                        const std::optional<fs::path>& project) {
  auto number = trigger_number(bot);
  // Waking a single bot always forces the look, whatever the trigger request said.
  return run_wake_pass(state, data, hub, {Watcher{number, bot, number.has_value()}}, now, project, true, false, "force");
}

ProbeResult run_watch_probe(ProbeJob job) {
  // A steady clock, so a change of the system time cannot distort the measured duration.
  const auto started = std::chrono::steady_clock::now();
  std::string_view label = job.label;
  ProbeResult result;
  // The start of the label tells the kind of probe; one without a known start is run as a command
  // in the project folder. The substr offsets are the lengths of these starts with the control
  // byte and the blank: 5, 6 and 8.
  if (label.starts_with("\x01web ")) {
    std::optional<MindWeb> previous;
    // Stays empty unless at least one validator is known, so a first fetch is made without a
    // previous state.
    if (job.etag || job.last_modified) {
      previous.emplace();
      previous->etag = job.etag;
      previous->last_modified = job.last_modified;
    }
    WebOutcome outcome = fetch_web_outcome(job.hub_dir.string(), label.substr(5), previous);
    result.output = serialize_web_outcome(outcome);
    // Fetches have no process exit code, so 0 and -1 stand for success and failure, in the same
    // field that a command fills with its own code.
    result.exit_code = outcome.ok ? 0 : -1;
  } else if (label.starts_with("\x01refs ")) {
    std::vector<std::string> names;
    for (auto word : system::white_space_words(label.substr(6))) names.emplace_back(word);
    if (job.project_dir) {
      ChildResult ran = list_remote_heads(*job.project_dir, names);
      result.output = std::move(ran.output);
      result.exit_code = ran.exit_code;
    } else {
      result.output = "the project has no folder to list remote branches from";
      result.exit_code = -1;
    }
  } else if (label.starts_with("\x01github ")) {
    GithubListing listing = fetch_github_watch(job.hub_dir.string(), label.substr(8), job.etag);
    result.output = serialize_github_outcome(listing);
    result.exit_code = listing.ok ? 0 : -1;
  } else {
    ChildResult ran = run_with_time_limit(job.label, job.project_dir, {});
    result.output = std::move(ran.output);
    result.exit_code = ran.exit_code;
  }
  result.at = watch_now();
  // Stored while `job` still holds its claim, so the result is there before the label is free to
  // be claimed again.
  record_background_result(job.hub_dir.string(), job.label, result);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  system::log_line("bot", fmt::format("probe in {} exited {} after {}ms off the watch thread ({} chars out)",
                                      job.hub_dir.filename().string(), result.exit_code, ms,
                                      system::utf8_char_count(result.output)));
  return result;
}

SweepResult sweep_bot_watch(BotWakeState& state, const fs::path& data, const std::vector<SweepProject>& projects, double now) {
  SweepResult sweep;
  for (const auto& item : projects) {
    const fs::path& hub = item.hub_dir;
    const std::string hub_name = hub.filename().string();
    std::optional<fs::path> project;
    // Without a recorded path the project stays empty, and a probe for remote branches then
    // reports that there is no folder.
    if (auto folder = hub::read_folder_json(hub); folder && !folder->path.empty()) project = fs::path(folder->path);
    WakeReport report;
    if (auto request = take_trigger_request(hub)) {
      system::log_line("bot", fmt::format("bot wake: {} executing external trigger handoff from {} (bot={}, force={})", hub_name,
                                          request->by, request->bot.value_or(""), request->force));
      // Names are compared without regard to case. If no bot matches, `named` stays empty and the
      // whole project is woken with the request's own force flag.
      std::optional<Bot> named;
      if (request->bot)
        for (const auto& watcher : list_watchers(data, hub))
          if (system::to_lower(watcher.bot.name) == system::to_lower(system::trim(*request->bot))) named = watcher.bot;
      report = named ? wake_one_bot(state, data, hub, *named, now, project)
                     : wake_project_bots(state, data, hub, project, now, request->force, "trigger request");
    } else {
      report = wake_project_bots(state, data, hub, project, now, false, item.reason);
    }
    // Moved out now, because the pass for the next project clears state.probes.
    for (auto& job : state.probes) sweep.probes.push_back(std::move(job));
    state.probes.clear();
    double next = 0;
    // The next look is 30 seconds away after an error and 90 when another owner holds the lease.
    // Otherwise it is the earliest known due time or hold end, or 300 seconds when there is none.
    if (report.error) {
      next = now + 30;
    } else if (report.left_to_other) {
      next = now + 90;
      report.judgments.clear();
    } else {
      auto it = state.projects.find(hub_name);
      next = (it != state.projects.end() ? project_next_look(it->second.watch, now) : std::nullopt).value_or(now + kDefaultNextLook);
    }
    if (report.error || !report.judgments.empty())
      system::log_line("bot", fmt::format("bot wake: {} ({}) completion; next {:.0f}s", hub_name, item.reason, next - now));
    sweep.next_looks.insert_or_assign(hub, next);
    for (auto& job : report.judgments) sweep.judgments.push_back(std::move(job));
    // The hub goes along with each workflow run, so the caller can tell which project it belongs
    // to.
    for (auto& job : report.workflow_runs) sweep.workflow_runs.emplace_back(hub, std::move(job));
  }
  return sweep;
}

}  // namespace bm::bot
