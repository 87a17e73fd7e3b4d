/*
 * Adds one finished mission to today's named counters inside the stored reporting settings. The
 * settings are read, checked for consent, changed in memory and written back as a whole, all under
 * the reporting lock, so two callers here cannot overwrite each other's counts. Without consent it
 * returns before anything is changed or written.
 */
#include "mission/after_merge/impact_counters.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "reliability/reporting.h"
#include "system/log.h"

namespace bm::mission {
namespace {

constexpr std::uint32_t kCountCap = 100'000;
constexpr std::uint32_t kMostAgentMinutes = 720;
constexpr std::size_t kDaysKept = 7;

void add_count(std::map<std::string, std::uint32_t>& counts, const char* name, std::uint32_t n) {
  auto it = counts.find(name);
  if (it == counts.end()) {
    // A zero for a name not yet stored leaves no key behind, while a zero for a stored name
    // changes nothing.
    if (n == 0) return;
    it = counts.emplace(name, 0).first;
  }
  // Summed in 64 bits so that it cannot wrap before the cap: 99,999 plus 5 is stored as 100,000.
  std::uint64_t sum = std::uint64_t(it->second) + n;
  it->second = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, kCountCap));
}

}  // namespace

bool record_mission_impact(const std::filesystem::path& data, std::uint32_t checks, bool auto_graded,
                           std::uint32_t agent_minutes) {
  std::lock_guard guard(reliability::reporting_lock());
  reliability::ReportingSettings record = reliability::read_reporting_settings(data);
  if (!reliability::has_valid_consent(record)) return false;
  std::string today = reliability::reporting_day_today();
  // Runs before today's entry is inserted: with 7 other days stored, the first is dropped, so 6
  // plus today remain.
  if (record.days.size() > kDaysKept - 1 && !record.days.contains(today)) record.days.erase(record.days.begin());

  auto& counts = record.days[today];
  add_count(counts, "impact.mission.done", 1);
  std::uint32_t review_minutes = 0;
  if (auto_graded && checks > 0) {
    std::uint64_t tripled = std::uint64_t(checks) * 3;
    review_minutes = static_cast<std::uint32_t>(std::min<std::uint64_t>(tripled, std::numeric_limits<std::uint32_t>::max()));
    add_count(counts, "impact.check.passed", checks);
    add_count(counts, "impact.review_saved_min", review_minutes);
  }
  std::uint32_t minutes = std::min(agent_minutes, kMostAgentMinutes);
  add_count(counts, "impact.agent_min", minutes);

  if (!reliability::write_reporting_settings(data, record)) return false;
  system::log_line("reporting", fmt::format("recorded mission impact: checks={} auto_graded={} review_saved_min={} "
                                            "agent_min={}",
                                            checks, auto_graded, review_minutes, minutes));
  return true;
}

}  // namespace bm::mission
