#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system/host_load.h"

namespace bm::system {

// One waiting mission of a project's queue.
struct QueuedMission {
  std::string key;  // the mission's number in decimal
  std::int64_t number = 0;
  bool by_user = false;  // the user asked for this mission
  bool operator==(const QueuedMission&) const = default;
};

// What the memory-wait view of one project reads.
struct ProjectWaits {
  std::set<std::string> memory_waiting;
  std::set<std::string> place_waiting;
  std::optional<WaitDetail> memory_wait_detail;
  std::optional<WaitDetail> place_wait_detail;
};

// The one gate every mission start passes: counts the missions at work per project,
// remembers recent starts, and answers start or wait. Every operation holds the
// mutex from start to end, the host probe included, so no free place is given twice.
class AdmissionState {
 public:
  using Probe = std::function<HostStatus()>;
  using Clock = std::function<double()>;  // seconds since the Unix epoch

  explicit AdmissionState(Probe probe = read_host_status, Clock clock = wall_clock_seconds);

  void set_running_missions(const std::string& project, std::int32_t count);
  void forget_gone_projects(const std::vector<std::string>& projects);
  // Nothing: start now (and the start is counted). Else the wait kind and its detail.
  std::optional<Wait> admit_mission_start(const std::string& project, std::int32_t at_work,
                                          std::optional<std::int64_t> mission);
  // The queued missions that start now, in queue order; they are already counted.
  std::vector<QueuedMission> admit_queued_missions(const std::string& project, std::int32_t at_work,
                                                   const std::vector<QueuedMission>& queue);
  ProjectWaits project_waits(const std::string& project) const;

  static double wall_clock_seconds();

 private:
  struct Asked {
    std::int32_t count = 0;
    double at = 0;
  };

  std::int32_t at_work_locked() const;
  void drop_old_starts_locked(double now);
  std::int32_t fresh_asked_locked(double now, const std::string* except) const;

  Probe m_probe;
  Clock m_clock;
  mutable std::mutex m_mutex;
  // Everything below is guarded by m_mutex.
  std::vector<double> m_start_times;
  std::map<std::string, std::int32_t> m_running_by_project;
  std::map<std::string, std::set<std::string>> m_memory_waiting;
  std::map<std::string, std::set<std::string>> m_place_waiting;
  std::map<std::string, WaitDetail> m_memory_wait_detail;
  std::map<std::string, WaitDetail> m_place_wait_detail;
  std::map<std::string, Asked> m_asked_waiting;
  std::map<std::string, std::string> m_last_queue_note;
};

// The process-wide gate, reading the real machine.
AdmissionState& admission_state();

// The same operations on the process-wide gate. A negative live count counts as 0.
void set_project_live_count(const std::string& project, std::int32_t count);
// Drops every record of a project not in the list.
void keep_budget_projects(const std::vector<std::string>& projects);
// Whether one more mission of the project may start now (nothing) or why it waits;
// `mission` names an existing mission that may already wait in the queue.
std::optional<Wait> ask_memory_budget(const std::string& project, std::int32_t live,
                                      std::optional<std::int64_t> mission);
// The due missions that start now, in order; the others are recorded as waiting.
std::vector<QueuedMission> plan_queued_starts(const std::string& project, std::int32_t live,
                                              const std::vector<QueuedMission>& due);

}  // namespace bm::system
