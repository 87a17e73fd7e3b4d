#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace bm::mission
