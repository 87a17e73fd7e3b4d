// The day's memory bookkeeping the memory page shows: when a new peak replaces today's,
// a week of peaks, what sleeping sessions freed, and the short texts of amounts and times.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/json.h"
#include "system/memory_today.h"

namespace bm::system {

inline constexpr double kSince2001 = 978'307'200.0;

// "512MB" below 1000 MiB (rounded, halves away from zero), else "1.5GB".
std::string memory_amount_text(std::uint64_t bytes);
// "HH:MM" of the local time of day at Unix time `t`.
std::string clock_text(double t);
// "MM-DD" of the local date at Unix time `t`.
std::string month_day_text(double t);
// The Unix time of the local midnight that begins the local day of `t`.
double local_day_start(double t);
// Whether two Unix times fall on one local calendar date.
bool same_local_date(double a, double b);

// The peaks of the seven local days up to today, newest first (equal times keep order).
std::vector<Peak> week_peaks(const std::vector<Peak>& peaks, double now);
// "total", "amount", "time", "day", "session", "process", "processAmount".
Json peak_view(const Peak& peak);

// Records the agents' total now as today's peak when it is one; the file is written only
// for the first peak of a day or a rise of 10 % or more. Gives today's record.
MemoryToday record_memory_peak(const std::filesystem::path& data, std::uint64_t total,
                               const std::optional<std::pair<std::string, std::uint64_t>>& session,
                               const std::optional<std::pair<std::string, std::uint64_t>>& process, double now);
// Adds what one session freed by going to sleep to today's slept amounts.
MemoryToday record_session_sleep(const std::filesystem::path& data, const std::string& id, const std::string& name,
                                 double now, std::uint64_t bytes);

}  // namespace bm::system
