/*
 * One round over the projects repairs queued records, keeps those that are due, sorts them, asks
 * the memory budget which may start and launches the admitted ones one after another. The budget
 * and the launch are reached through the callbacks in QueuedStartServices. Before a launch, three
 * guards are taken in order: a key in this process's in-flight set, the start claim and the
 * appless lock. Transient launch errors leave the record alone for a later round, while other
 * errors mark the mission stuck. The live mission counts the budget weighs come from the same
 * summaries the round reads, or from a separate recount.
 */
#include "missions/queued_starts.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/stuck_mark.h"
#include "agent/terminal_client_typing.h"
#include "hub/hub_folders.h"
#include "hub/mission_save.h"
#include "hub_changed.h"
#include "mission/goals/goal_loop.h"
#include "mission/launch/launch_mission.h"
#include "mission/launch/start_claim.h"
#include "mission/waits/memory_waits.h"
#include "missions/queue_repairs.h"
#include "reliability/appless_lock.h"
#include "run_modes.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::missions {

namespace fs = std::filesystem;

namespace {

// Both texts are compared in full with the launch error, so they must match its wording exactly; a
// mismatch would send a passing delay down the path that marks the mission stuck.
constexpr std::string_view kMergeBusy = "Another merge is running. It will be retried shortly.";
constexpr std::string_view kMergeBusyKorean = "다른 병합이 진행 중입니다. 잠시 후 다시 시도합니다.";

// Keeps the timer and a command from starting the same mission at once.
struct InFlight {
  // Guards `keys`. A key pairs the project with the mission id, so the same id in two projects
  // does not collide.
  std::mutex mutex;
  std::set<std::pair<std::string, std::int64_t>> keys;
};
// The local static gives the whole process one set, and C++ makes its first construction
// thread-safe.
InFlight& queued_starts_in_flight() {
  static InFlight in_flight;
  return in_flight;
}

bool extra_true(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  return value && value->is_boolean() && value->get<bool>();
}

bool extra_text(const hub::Mission& m, std::string_view key, std::string_view text) {
  const Json* value = m.extra.find(key);
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Every mission named in `after` that exists must be merged first.
bool after_list_merged(const hub::Mission& m, const fs::path& hub_folder) {
  const Json* after = m.extra.find("after");
  // No list means nothing to wait for.
  if (!after || !after->is_array()) return true;
  for (const Json& item : *after) {
    if (!item.is_number_integer()) continue;
    auto earlier = hub::read_mission_file(hub_folder, item.get<std::int64_t>());
    // With "after" [3, 9], 3 merged and no record found for 9, the mission may go; with 3 still
    // open it may not.
    if (earlier && earlier->status != "merged") return false;
  }
  return true;
}

bool eligible(const hub::Mission& m, const fs::path& hub_folder) {
  // An agent or a folder means the mission has already been picked up. Being stuck also keeps it
  // out, which stops a failed start from being repeated every round.
  if (m.queued != true || m.paused == true || m.agent || m.directory || m.stuck == true) return false;
  if (m.status == "waiting" || m.status == "merged") return false;
  // An early filter only; one_attempt takes the claim itself, because another starter can get in
  // between.
  if (mission::start_claimed_elsewhere(hub_folder, m.id)) return false;
  const Json* wait = m.extra.find("memoryWait");
  // A mission the user asked for stays a candidate while it carries a "memoryWait" text, even if
  // queued_mission_ready says no, so the budget gets to weigh it again.
  bool asked_and_waiting = extra_true(m, "byUser") && wait && wait->is_string();
  return mission::queued_mission_ready(m, hub_folder) || asked_and_waiting;
}

// Tuples compare from left to right and 0 sorts before 1, so an earlier field outweighs all later
// ones and the lower id settles ties. A mission 12 with only "byUser" gives (1, 0, 1, 1, 12) and
// goes before a mission 5 with only "awaited", (1, 1, 0, 1, 5).
auto start_order(const hub::Mission& m) {
  int first = extra_true(m, "mergePriority") || extra_text(m, "origin", "work-branch-conflict") ? 0 : 1;
  return std::make_tuple(first, extra_true(m, "byUser") ? 0 : 1, extra_true(m, "awaited") ? 0 : 1,
                         extra_true(m, "userTicket") ? 0 : 1, m.id);
}

// On success the caller's record is replaced by the saved one, so a following repair builds on it;
// on failure the round goes on with the record in memory. `failure_line` is a format string that
// takes the id and then the error.
void save_repair(const fs::path& hub_folder, hub::Mission& working, std::string_view failure_line) {
  auto saved = hub::save_mission(hub_folder, working);
  if (saved)
    working = std::move(*saved);
  else
    system::log_line("mission", fmt::format(fmt::runtime(failure_line), working.id, saved.error()));
}

// Each early return has to give back exactly what was taken so far: nothing, then the key, then
// the key and the claim.
void one_attempt(const QueuedStartServices& services, const mission::Hub& hub, const std::string& project,
                 std::int64_t id, QueuedStartReport& report) {
  auto key = std::make_pair(project, id);
  {
    std::lock_guard lock(queued_starts_in_flight().mutex);
    // A failed insert means another thread owns the key, so it must not be erased here.
    if (!queued_starts_in_flight().keys.insert(key).second) return;
  }
  // Takes the mutex itself, so it must not be called while this thread holds it; std::mutex is not
  // recursive.
  auto forget = [&] {
    std::lock_guard lock(queued_starts_in_flight().mutex);
    queued_starts_in_flight().keys.erase(key);
  };
  auto claim = mission::claim_start(hub.hub_folder, id);
  if (!claim) {
    forget();
    system::log_line("mission", fmt::format("queued mission {} in {} is already being started", id, project));
    return;
  }
  auto appless = reliability::take_appless_lock(hub.hub_folder, id);
  if (!appless) {
    forget();
    system::log_line("appless", fmt::format("queued mission {} in {} already runs without the app; taken over, not "
                                            "started again",
                                            id, project));
    mission::release_start(*claim);
    return;
  }
  // The clock starts once the guards are held, so the time covers the launch and the handling of
  // its result but not the refused attempts above.
  auto began = std::chrono::steady_clock::now();
  std::string actor = system::ui_is_korean() ? "나" : "Me";
  auto launched = services.launch(hub, id, actor);
  // Counts launch calls, so one that returns an error is included.
  ++report.started;
  // Only the in-flight key goes now; the claim and the appless lock are kept until the result has
  // been dealt with.
  forget();
  if (launched) {
    system::log_line("mission", fmt::format("auto-started queued mission {} in {}", id, project));
    services.start_session(std::move(*launched));
  } else if (launched.error().starts_with(mission::kLaunchBusyPrefix)) {
    system::log_line("mission", fmt::format("queued mission {} in {} is already being started", id, project));
  } else if (launched.error() == kMergeBusy || launched.error() == kMergeBusyKorean) {
    // Like the busy case above, this changes nothing in the record, so the mission stays queued
    // and a later round can take it.
    system::log_line("mission",
                     fmt::format("queued mission {} in {} waits for the next round: {}", id, project, launched.error()));
  } else {
    system::log_line("mission", fmt::format("queued mission {} in {} did not start: {}", id, project, launched.error()));
    // Only the id was passed in, so the record is read here, after the launch has had its chance
    // to change it.
    if (auto record = hub::read_mission_file(hub.hub_folder, id)) {
      agent::mark_mission_stuck(hub.hub_folder, *record, "start-failed", std::nullopt,
                                fmt::format("It could not be started: {}", launched.error()));
      // The stored error also keeps mark_handover_auto away from this mission.
      record->extra.set("startError", launched.error());
      (void)hub::save_mission(hub.hub_folder, std::move(*record));
    }
  }
  auto spent = std::chrono::steady_clock::now() - began;
  // Whole milliseconds are added, so a launch of 1.9 ms counts as 1.
  report.launch_ms += static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
  // Released in the reverse of the order in which they were taken.
  appless.reset();
  mission::release_start(*claim);
}

void start_project(const QueuedStartServices& services, const fs::path& data, const std::string& project,
                   QueuedStartReport& report) {
  auto hub_folder = hub_dir_of_project(project);
  if (!hub_folder) return;
  std::size_t live = 0;
  std::vector<std::int64_t> candidates;
  // One pass over the summaries yields both the live count and the candidates; full records are
  // read only for the candidates.
  for (const auto& summary : hub::read_missions(*hub_folder)) {
    if (counts_as_live_mission(*summary)) ++live;
    auto status = summary->status();
    if (summary->queued() == true && summary->paused() != true && status != "merged" && status != "waiting")
      candidates.push_back(summary->id);
  }
  auto hub = mission::open_hub(*hub_folder);
  // Nothing can start without the hub, but the budget is still told the live count, with an empty
  // queue.
  if (!hub) {
    (void)services.plan_queued_starts(project, live, {});
    return;
  }

  std::vector<hub::Mission> due;
  for (std::int64_t id : candidates) {
    auto record = hub::read_mission_file(*hub_folder, id);
    if (!record) continue;
    // Either sign of life is enough: a session found for this label and hub folder, or a recent
    // one by that author.
    auto alive = [&](const std::string& label) {
      return sessions::folder_sessions(data, label, *hub_folder).has_value() ||
             agent::recent_session_of_author(data, label, 60);
    };
    // The repairs run before eligibility is judged, so a mission they free can start in this same
    // round. Each one that changes the record is saved before the next looks at it.
    if (!record->directory && free_from_gone_session(*record, data, alive))
      save_repair(*hub_folder, *record, "queued mission {} could not be freed from its gone session: {}");
    if (mark_handover_auto(*record, *hub, hub::mission_time_now()))
      save_repair(*hub_folder, *record, "queued mission {} could not be marked auto: {}");
    if (mission::requeue_after_passing_start_error(*record))
      save_repair(*hub_folder, *record, "queued mission {} could not be put back in the queue: {}");
    if (!eligible(*record, *hub_folder) || !after_list_merged(*record, *hub_folder)) continue;
    due.push_back(std::move(*record));
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const hub::Mission& a, const hub::Mission& b) { return start_order(a) < start_order(b); });

  std::vector<BudgetEntry> entries;
  for (const auto& m : due) entries.push_back({std::to_string(m.id), m.id, extra_true(m, "byUser")});
  // Called even with no entries, so the budget learns the live count of an idle project too.
  auto admitted = services.plan_queued_starts(project, live, entries);
  // Comes after the plan because the default callbacks for both steps work on the same budget. A
  // failure here is only logged and does not hold back the admitted starts.
  if (auto marked = services.mark_memory_waits(*hub, project); !marked)
    system::log_line("memory", fmt::format("could not mark missions waiting in {}: {}", project, marked.error()));
  for (const auto& entry : admitted) one_attempt(services, *hub, project, entry.id, report);
}

}  // namespace

// A queued mission that has no folder yet holds no place, so it is not counted both as live and as
// waiting to start.
bool counts_as_live_mission(const hub::MissionSummary& summary) {
  auto status = summary.status();
  return status != "merged" && status != "waiting" && summary.paused() != true && summary.stuck() != true &&
         summary.finished() != true && summary.directory().has_value() && !summary.blocked().has_value();
}

std::int32_t live_mission_count(const fs::path& hub_folder) {
  std::int32_t count = 0;
  for (const auto& summary : hub::read_missions(hub_folder))
    if (counts_as_live_mission(*summary)) ++count;
  return count;
}

void refresh_live_mission_counts(system::AdmissionState& budget, std::optional<std::string_view> skip) {
  std::vector<std::string> names;
  for (const auto& project : hub::list_project_hubs(system::data_dir())) names.push_back(project.folder);
  // `names` still includes the skipped project, so its count is not forgotten, just not refreshed.
  budget.forget_gone_projects(names);
  for (const auto& name : names) {
    if (skip && name == *skip) continue;
    // A project whose hub cannot be resolved keeps its last count.
    if (auto hub_folder = hub_dir_of_project(name)) budget.set_running_missions(name, live_mission_count(*hub_folder));
  }
}

// The callbacks capture the budget by reference, so it must outlive the returned services.
QueuedStartServices default_queued_start_services(system::AdmissionState& budget) {
  QueuedStartServices services;
  services.keep_budget_projects = [&budget](const std::vector<std::string>& projects) {
    budget.forget_gone_projects(projects);
  };
  services.plan_queued_starts = [&budget](const std::string& project, std::size_t live,
                                          const std::vector<BudgetEntry>& due) {
    std::vector<system::QueuedMission> queue;
    for (const auto& entry : due) queue.push_back({entry.key, entry.id, entry.by_user});
    // Capped before narrowing: 3000000000 would become 2147483647 instead of wrapping to a
    // negative count.
    auto live_count = static_cast<std::int32_t>(std::min<std::size_t>(live, INT32_MAX));
    std::vector<BudgetEntry> admitted;
    for (const auto& queued : budget.admit_queued_missions(project, live_count, queue))
      admitted.push_back({queued.key, queued.number, queued.by_user});
    return admitted;
  };
  services.mark_memory_waits = [&budget](const mission::Hub& hub,
                                         const std::string& project) -> std::expected<void, std::string> {
    auto marked = mission::mark_memory_waits(hub.hub_folder, project, budget);
    if (!marked) return std::unexpected(marked.error());
    return {};
  };
  services.launch = [](const mission::Hub& hub, std::int64_t id, const std::string& actor)
      -> std::expected<sessions::MissionSessionStart, std::string> {
    auto launched = mission::launch_mission_on_agent_path(hub, id, actor);
    if (!launched) return std::unexpected(launched.error());
    // Only the second half of the launch result is needed to describe the session to start.
    return sessions::mission_session_start(launched->second);
  };
  services.start_session = [](sessions::MissionSessionStart start) {
    (void)sessions::start_mission_session(std::move(start));
  };
  return services;
}

QueuedStartReport start_due_queued_missions() {
  // Built on the first call and kept for the life of the process, bound to the default budget.
  static const QueuedStartServices services = default_queued_start_services();
  return start_due_queued_missions(services);
}

QueuedStartReport start_due_queued_missions(const QueuedStartServices& services) {
  QueuedStartReport report;
  // While measuring, the round ends before it touches the budget or any project.
  if (is_measuring()) return report;
  fs::path data = system::data_dir();
  auto projects = hub::list_project_hubs(data);
  std::vector<std::string> names;
  for (const auto& project : projects) names.push_back(project.folder);
  // Gone projects leave the budget first, so their counts do not weigh on the starts below.
  services.keep_budget_projects(names);
  for (const auto& name : names) start_project(services, data, name, report);
  return report;
}

}  // namespace bm::app::missions
