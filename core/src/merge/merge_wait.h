#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_files.h"
#include "hub/mission_record.h"

namespace bm::merge {

// The marks a mission carries while it is graded and waits to merge (`grading`,
// `mergeWait`, `mergeAsked` among its extra keys), and the user's line built from them.

struct MergeWaitView {
  std::string text;   // head · elapsed
  std::string short_text;  // head alone
  std::int64_t since = 0;  // Unix milliseconds
  bool operator==(const MergeWaitView&) const = default;
};

// Writers: one process-wide lock around the read, change and save of the mission file.
// `grading` = {since, pid, total, pending} with `mergeWait` removed; a merged mission is left alone.
void mark_grading_started(const std::filesystem::path& hub, std::int64_t mission,
                          const std::vector<std::int64_t>& pending);
void mark_waiting_for_lock(const std::filesystem::path& hub, std::int64_t mission,
                           const std::optional<std::string>& holder);
void mark_waiting_to_merge(const std::filesystem::path& hub, std::int64_t mission, const std::string& why);
// Removes `grading` and `mergeAsked`; true when the caller has something to save.
bool clear_grading_marks(hub::Mission& mission);

// Clears a grading mark left behind by a grading that ended by any road but the ones
// that cleared it themselves (an early return, an unwinding failure).
class GradingGuard {
 public:
  GradingGuard(std::filesystem::path hub, std::int64_t mission, bool armed);
  ~GradingGuard();
  GradingGuard(const GradingGuard&) = delete;
  GradingGuard& operator=(const GradingGuard&) = delete;
  void disarm() { m_armed = false; }

 private:
  std::filesystem::path m_hub;
  std::int64_t m_mission = 0;
  bool m_armed = false;
};
inline GradingGuard grading_guard(std::filesystem::path hub, std::int64_t mission, bool armed) {
  return GradingGuard(std::move(hub), mission, armed);
}

std::optional<MergeWaitView> read_merge_wait(const std::filesystem::path& hub, const hub::Mission& mission);
std::optional<std::string> merge_queue_ahead(const std::filesystem::path& hub, const hub::Mission& mission,
                                             const std::vector<std::shared_ptr<const hub::MissionSummary>>& all,
                                             const std::map<std::int64_t, std::size_t>& positions);
// `now` in seconds since 2001.
std::optional<MergeWaitView> merge_wait_view(const hub::Mission& mission, const std::optional<std::string>& ahead,
                                             bool korean, double now);
std::string elapsed_text(double seconds, bool korean);

}  // namespace bm::merge
