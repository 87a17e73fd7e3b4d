#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_files.h"
#include "hub/mission_record.h"

namespace bm::project {

// The status facts of one mission, read in one call. Every text but `branch` and
// `left_work` point into the record the view was taken from, which must outlive the view;
// `branch` is a copy, since listings may keep it in a compact form.
struct MissionEntryView {
  std::uint64_t id = 0;
  std::optional<std::string_view> status;
  std::optional<double> updated;  // absent when the raw value is NaN
  double updated_raw = 0;
  std::optional<double> lined;
  std::optional<std::int64_t> cleanup_pid;
  std::optional<double> cleanup_at;
  std::optional<std::uint64_t> left_work_aged_at;
  std::optional<double> blocked_at;
  std::optional<std::int64_t> blocked_tries;
  const hub::Found* left_work = nullptr;
  std::optional<std::string_view> blocked;  // present means blocked
  std::optional<std::string_view> directory;
  std::optional<std::string> branch;
  std::optional<std::string_view> base_directory;
  std::optional<std::string_view> base_branch;
  std::optional<bool> finished;
  std::optional<bool> conflict;
  std::optional<bool> stuck;
  bool merged_commit = false;
  bool paused = false;
};

// The view of a mission as the listings keep it in memory. Never fails.
MissionEntryView mission_entry_view(const hub::MissionSummary& entry);

// The same view of a whole stored record. The run-state keys come from the record's
// extra keys; `leftWork` is copied into this object, which therefore neither copies
// nor moves.
class MissionStateFields {
 public:
  explicit MissionStateFields(const hub::Mission& record);
  MissionStateFields(const MissionStateFields&) = delete;
  MissionStateFields& operator=(const MissionStateFields&) = delete;
  const MissionEntryView& view() const { return m_view; }

 private:
  std::optional<hub::Found> m_left_work;
  MissionEntryView m_view;  // left_work points at m_left_work
};

inline MissionStateFields mission_state_fields(const hub::Mission& record) { return MissionStateFields(record); }

// Whether the view's mission waits in the merge queue: running, finished, not paused,
// not stuck, not blocked and with a branch.
bool waits_to_merge(const MissionEntryView& view);

// Whether the mission's clean-up process is alive, judged from `cleanupPid` and
// `cleanupAt`; `now` is seconds since 2001-01-01 UTC.
bool mission_cleanup_running(const MissionEntryView& view, double now);

}  // namespace bm::project
