#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bm::mission {

// The two records the watchdogs keep of landed missions in the data folder:
// `momentum.json` (per local day: missions landed, merged, and their summed lead time
// from creation) and `celebrations.json` (per local day, the merged missions to
// celebrate and list in the digest). Only the last 30 days are kept in either.

// Counts a landed mission on `today` ("%Y-%m-%d", local). `created` and `now` are Unix
// seconds; a mission without a creation time adds no lead time.
void record_momentum(const std::filesystem::path& data, std::optional<double> created, bool merged,
                     std::string_view today, double now);
// Adds a merged mission to today's celebration list (once per mission and day).
void record_celebration(const std::filesystem::path& data, std::int64_t mission_id,
                        const std::optional<std::string>& ticket, std::string_view title, std::string_view today);

// Today's local date as "%Y-%m-%d".
std::string local_date_today();

// `momentum.json` as the foot of the sidebar reads it: per-day counts keyed by
// "%Y-%m-%d" and the totals when the file keeps them.
struct MomentumRecord {
  std::optional<std::map<std::string, std::uint64_t>> missions;  // absent: no day names landings
  std::map<std::string, std::uint64_t> merges;
  std::map<std::string, std::uint64_t> workflows;
  std::map<std::string, std::uint64_t> minutes;
  std::uint64_t merge_total = 0;
  std::optional<std::uint64_t> mission_total;
  std::uint64_t workflow_total = 0;
};

// Reads `momentum.json` in the data folder; a missing or unreadable file is an empty
// record (logged). Totals the file does not keep are counted over the days it keeps.
MomentumRecord read_momentum(const std::filesystem::path& data);
// The date's mission count (the merges map's when the record has no missions map) and the
// run of consecutive days with at least one, counted back from the date when it has
// activity, else from the day before.
std::pair<std::uint64_t, std::uint64_t> day_streak(const MomentumRecord& record, std::string_view date);
// The day before a "%Y-%m-%d" date; empty for a text that is no such date.
std::string day_before(std::string_view date);

}  // namespace bm::mission
