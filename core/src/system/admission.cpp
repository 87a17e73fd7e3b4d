/*
 * Decides which missions may start now and which must wait for memory or a place, from a host
 * probe and counts shared by the projects under one mutex. admit_mission_start judges a single new
 * start, while admit_queued_missions goes through a project's whole queue and rebuilds its waits,
 * which project_waits then reads. Both book the starts they admit at once, so the next call
 * already sees those places taken. The free functions at the end work on one instance for the
 * whole process.
 */
#include "system/admission.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "system/log.h"

namespace bm::system {
namespace {

// A start stays in m_start_times this long and is passed to free_places as settling, next to the
// running count.
constexpr double kSettlingSeconds = 90;
// Missions a user asked for hold places back only this long after their project's last queue pass,
// so a project that stops reporting does not block the others for good.
constexpr double kAskedFreshSeconds = 60;

}  // namespace

AdmissionState::AdmissionState(Probe probe, Clock clock) : m_probe(std::move(probe)), m_clock(std::move(clock)) {}

double AdmissionState::wall_clock_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// The caller must hold m_mutex, as for the other methods ending in _locked. The sum is made in 64
// bits and capped, so large counts cannot overflow the result.
std::int32_t AdmissionState::at_work_locked() const {
  std::int64_t sum = 0;
  for (const auto& [_, count] : m_running_by_project) sum += count;
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
}

void AdmissionState::drop_old_starts_locked(double now) {
  // A start exactly at the limit is dropped: with now at 1000, one made at 910 goes and one at 911
  // stays.
  std::erase_if(m_start_times, [&](double at) { return !(at > now - kSettlingSeconds); });
}

// A null except counts every project. An entry made at 940 no longer counts at 1000, since its age
// must be below 60.
std::int32_t AdmissionState::fresh_asked_locked(double now, const std::string* except) const {
  std::int32_t sum = 0;
  for (const auto& [project, asked] : m_asked_waiting)
    if ((!except || project != *except) && now - asked.at < kAskedFreshSeconds) sum += asked.count;
  return sum;
}

void AdmissionState::set_running_missions(const std::string& project, std::int32_t count) {
  std::lock_guard lock(m_mutex);
  m_running_by_project[project] = std::max(count, 0);
}

// Removes what is stored for projects missing from the list, so that their missions stop taking up
// places. The names are gathered into a set first because erasing during the walk over the maps
// would invalidate the loop's iterators.
void AdmissionState::forget_gone_projects(const std::vector<std::string>& projects) {
  std::lock_guard lock(m_mutex);
  auto exists = [&](const std::string& name) {
    return std::find(projects.begin(), projects.end(), name) != projects.end();
  };
  std::set<std::string> gone;  // sorted, without duplicates
  auto gather = [&](const auto& map) {
    for (const auto& [name, _] : map)
      if (!exists(name)) gone.insert(name);
  };
  gather(m_running_by_project);
  gather(m_memory_waiting);
  gather(m_place_waiting);
  gather(m_asked_waiting);
  for (const auto& name : gone) {
    // Both iterators are used for the log text before the erases below invalidate them.
    auto running = m_running_by_project.find(name);
    auto asked = m_asked_waiting.find(name);
    std::int32_t at_work = running == m_running_by_project.end() ? 0 : running->second;
    if (at_work > 0 || asked != m_asked_waiting.end()) {
      log_line("mission", fmt::format("{} is gone: its {} mission(s) at work and {} waiting no longer count for this "
                                      "computer's places",
                                      name, at_work, asked == m_asked_waiting.end() ? 0 : asked->second.count));
    }
    m_running_by_project.erase(name);
    m_memory_waiting.erase(name);
    m_place_waiting.erase(name);
    m_memory_wait_detail.erase(name);
    m_place_wait_detail.erase(name);
    m_asked_waiting.erase(name);
    m_last_queue_note.erase(name);
  }
}

std::optional<Wait> AdmissionState::admit_mission_start(const std::string& project, std::int32_t at_work,
                                                        std::optional<std::int64_t> mission) {
  double now = m_clock();
  std::lock_guard lock(m_mutex);
  // The caller's count replaces the stored one, so the sum over projects is current before places
  // are worked out.
  m_running_by_project[project] = std::max(at_work, 0);
  drop_old_starts_locked(now);
  HostStatus status = m_probe();
  std::int32_t working = at_work_locked();
  auto settling = static_cast<std::int32_t>(m_start_times.size());
  std::int32_t places = free_places(status, working, settling);

  std::optional<std::string> key;
  // Tells whether this mission is already recorded as waiting in its project. Without a mission id
  // it stays false.
  bool known = false;
  if (mission) {
    key = std::to_string(*mission);
    auto holds = [&](const auto& sets) {
      auto it = sets.find(project);
      return it != sets.end() && it->second.contains(*key);
    };
    known = holds(m_memory_waiting) || holds(m_place_waiting);
  }
  // User-asked missions waiting in any project, this one included, go before a new start. A known
  // mission would stand in its own way, so one is taken off: with 1 place free and only itself
  // waiting, ahead falls from 1 to 0 and it may start.
  std::int32_t ahead = fresh_asked_locked(now, nullptr);
  if (auto own = m_asked_waiting.find(project);
      known && own != m_asked_waiting.end() && own->second.count >= 1 && now - own->second.at < kAskedFreshSeconds)
    ahead = std::max(ahead - 1, 0);

  // The comparison is strict so that each mission ahead keeps a place. With 2 ahead, 2 free places
  // mean waiting and 3 mean starting.
  if (places > ahead) {
    if (key) {
      // The mission leaves whichever set holds it, and an emptied set is erased with its project
      // entry.
      for (auto* sets : {&m_memory_waiting, &m_place_waiting}) {
        auto it = sets->find(project);
        if (it == sets->end()) continue;
        it->second.erase(*key);
        if (it->second.empty()) sets->erase(it);
      }
      // The asked count drops with it, or the started mission would go on holding back a place for
      // others.
      if (auto own = m_asked_waiting.find(project); known && own != m_asked_waiting.end()) {
        if (--own->second.count <= 0) m_asked_waiting.erase(own);
      }
    }
    m_start_times.push_back(now);
    m_running_by_project[project] = std::max(at_work, 0) + 1;
    return std::nullopt;
  }

  auto wait = wait_detail_for(status, working, settling);
  auto reason = wait_reason_text(status, working, settling);
  // When the host itself gives no cause to wait, the places are free but spoken for, so the wait
  // is put down to the missions ahead. The mission is not added to a waiting set here;
  // admit_queued_missions fills those.
  if (!wait) wait = Wait{WaitKind::place, WaitDetail::QueueAhead{ahead, places}};
  if (!reason) reason = fmt::format("{} the user asked for already wait for the {} place(s) free", ahead, places);
  log_line("mission", fmt::format("a mission started in {} is queued, not started at once: {}", project, *reason));
  return wait;
}

// Returns the missions to start, in queue order, and records the rest as waiting. The returned
// ones are already counted as running and settling, so the caller is expected to start them.
std::vector<QueuedMission> AdmissionState::admit_queued_missions(const std::string& project, std::int32_t at_work,
                                                                 const std::vector<QueuedMission>& queue) {
  double now = m_clock();
  std::lock_guard lock(m_mutex);
  m_running_by_project[project] = std::max(at_work, 0);
  drop_old_starts_locked(now);

  // The old sets are kept for comparison and their entries erased, so a mission that has left the
  // queue leaves no wait behind. Details and asked counts are likewise set anew below.
  std::set<std::string> previous_memory, previous_place;
  if (auto it = m_memory_waiting.find(project); it != m_memory_waiting.end()) {
    previous_memory = std::move(it->second);
    m_memory_waiting.erase(it);
  }
  if (auto it = m_place_waiting.find(project); it != m_place_waiting.end()) {
    previous_place = std::move(it->second);
    m_place_waiting.erase(it);
  }
  m_memory_wait_detail.erase(project);
  m_place_wait_detail.erase(project);
  m_asked_waiting.erase(project);

  // An empty queue needs no probe. A note is logged only if something was waiting before.
  if (queue.empty()) {
    if (!previous_memory.empty()) {
      std::string note = fmt::format("{} mission(s) of {} no longer wait for memory: none is queued now",
                                     previous_memory.size(), project);
      log_line("memory", note);
      m_last_queue_note[project] = note;
    }
    if (!previous_place.empty()) {
      std::string note = fmt::format("{} mission(s) of {} no longer wait for a place: none is queued now",
                                     previous_place.size(), project);
      log_line("mission", note);
      m_last_queue_note[project] = note;
    }
    return {};
  }

  HostStatus status = m_probe();
  std::int32_t room = free_places(status, at_work_locked(), static_cast<std::int32_t>(m_start_times.size()));
  // This project is left out because its own user-asked missions are in the queue and are judged
  // one by one below.
  std::int32_t asked_elsewhere = fresh_asked_locked(now, &project);

  std::vector<QueuedMission> admitted, waiting;
  for (const auto& queued : queue) {
    // A user's mission needs only a free place; others must also leave one for each asked for
    // elsewhere. With room 2 and 1 asked elsewhere, the first automatic mission starts and the
    // second waits, yet a user's mission behind it still gets the last place.
    if (room > 0 && (queued.by_user || asked_elsewhere < room)) {
      admitted.push_back(queued);
      --room;
    } else {
      waiting.push_back(queued);
    }
  }
  auto asked_here = static_cast<std::int32_t>(
      std::count_if(waiting.begin(), waiting.end(), [](const QueuedMission& m) { return m.by_user; }));
  // Each pass renews the time, so the claim stays fresh while the project keeps reporting.
  if (asked_here > 0) m_asked_waiting[project] = Asked{asked_here, now};
  for (size_t i = 0; i < admitted.size(); ++i) m_start_times.push_back(now);
  m_running_by_project[project] = std::max(at_work, 0) + static_cast<std::int32_t>(admitted.size());

  std::set<std::string> memory_set, place_set;
  std::optional<std::pair<std::string, std::string>> note;  // (tag, text)
  if (!waiting.empty()) {
    // Counted again after the admissions, so the reason given takes in the missions that have just
    // been started.
    std::int32_t working = at_work_locked();
    auto settling = static_cast<std::int32_t>(m_start_times.size());
    auto wait = wait_detail_for(status, working, settling);
    auto reason = wait_reason_text(status, working, settling);
    std::set<std::string> keys;
    for (const auto& m : waiting) keys.insert(m.key);
    // The whole remainder shares one cause. Anything other than memory, including no cause from
    // the host, is recorded as waiting for a place.
    if (wait && wait->kind == WaitKind::memory) {
      memory_set = std::move(keys);
      m_memory_wait_detail[project] = wait->detail;
      note = {"memory", fmt::format("{} queued mission(s) of {} wait for memory: {} ({} available of {})",
                                    waiting.size(), project, *reason, memory_size_text(status.available_memory),
                                    memory_size_text(status.total_memory))};
    } else {
      place_set = std::move(keys);
      m_place_wait_detail[project] =
          wait ? wait->detail : WaitDetail(WaitDetail::QueueAhead{asked_elsewhere, room});
      std::string why =
          reason ? *reason : fmt::format("{} the user asked for in another project start first", asked_elsewhere);
      note = {"mission", fmt::format("{} mission(s) of {} wait for a place ({} the user asked for): {}", waiting.size(),
                                     project, asked_here, why)};
    }
  }
  if (!memory_set.empty()) m_memory_waiting[project] = memory_set;
  if (!place_set.empty()) m_place_waiting[project] = place_set;

  if (note) {
    auto last = m_last_queue_note.find(project);
    // Passes repeat, so an unchanged state is not logged again. The sets are compared as well as
    // the text, because one mission may replace another while the numbers stay the same.
    bool unchanged = last != m_last_queue_note.end() && last->second == note->second && memory_set == previous_memory &&
                     place_set == previous_place;
    if (!unchanged) {
      log_line(note->first, note->second);
      m_last_queue_note[project] = note->second;
    }
  } else if (!previous_memory.empty()) {
    // Reached only when nothing waits any more, so the earlier memory waits have ended.
    std::string text =
        fmt::format("memory frees: {} mission(s) of {} no longer wait ({} start now, {} available)",
                    previous_memory.size(), project, admitted.size(), memory_size_text(status.available_memory));
    log_line("memory", text);
    m_last_queue_note[project] = text;
  } else if (!previous_place.empty()) {
    std::string text = fmt::format("a place frees: {} mission(s) of {} no longer wait ({} start now)",
                                   previous_place.size(), project, admitted.size());
    log_line("mission", text);
    m_last_queue_note[project] = text;
  }
  return admitted;
}

// Returns copies made under the lock, so the sets and details belong to the same moment. An
// unknown project gives empty results.
ProjectWaits AdmissionState::project_waits(const std::string& project) const {
  std::lock_guard lock(m_mutex);
  ProjectWaits out;
  if (auto it = m_memory_waiting.find(project); it != m_memory_waiting.end()) out.memory_waiting = it->second;
  if (auto it = m_place_waiting.find(project); it != m_place_waiting.end()) out.place_waiting = it->second;
  if (auto it = m_memory_wait_detail.find(project); it != m_memory_wait_detail.end())
    out.memory_wait_detail = it->second;
  if (auto it = m_place_wait_detail.find(project); it != m_place_wait_detail.end()) out.place_wait_detail = it->second;
  return out;
}

// Built on first use, and C++ guarantees that this happens once even when several threads call it
// together.
AdmissionState& admission_state() {
  static AdmissionState state;
  return state;
}

void set_project_live_count(const std::string& project, std::int32_t count) {
  admission_state().set_running_missions(project, count);
}

void keep_budget_projects(const std::vector<std::string>& projects) {
  admission_state().forget_gone_projects(projects);
}

// More than a question: an empty result means that the start has been booked, so asking twice for
// one mission counts it twice among the recent starts.
std::optional<Wait> ask_memory_budget(const std::string& project, std::int32_t at_work,
                                      std::optional<std::int64_t> mission) {
  return admission_state().admit_mission_start(project, at_work, mission);
}

std::vector<QueuedMission> plan_queued_starts(const std::string& project, std::int32_t at_work,
                                              const std::vector<QueuedMission>& queue) {
  return admission_state().admit_queued_missions(project, at_work, queue);
}

}  // namespace bm::system
