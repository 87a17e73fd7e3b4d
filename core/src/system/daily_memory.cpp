/*
 * Keeps the day's memory peak and the amounts freed by sleeping sessions, and turns both into
 * short texts. The two record functions hold one mutex while they read the stored record, change
 * it and write it back. Callers pass Unix seconds while stored times count from 2001, so
 * kSince2001 is taken off on storing and added back on reading. Day comparisons, the week's window
 * and the date texts all rest on local_day_number, which applies the UTC offset in force at the
 * given time.
 */
#include "system/daily_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "system/time.h"

namespace bm::system {

namespace {

constexpr std::uint64_t kDailyMiB = 1'048'576;
constexpr std::uint64_t kSessionFloor = kDailyMiB;              // a session below 1 MiB is not named
constexpr std::uint64_t kProcessFloor = 104'857'600;       // nor a process below 100 MiB

// One read, change and write of the file at a time within this program.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Floor and not truncation, so -0.5 belongs to second -1. The value must be finite and fit the
// integer.
std::int64_t whole_seconds(double t) { return static_cast<std::int64_t>(std::floor(t)); }

// Days since 1970-01-01 of the local date at `t`.
std::int64_t local_day_number(double t) {
  std::int64_t s = whole_seconds(t);
  std::int64_t local = s + local_utc_offset(s);
  // Division rounded down for negative values too: -1 gives -1, the day before 1970-01-01, where
  // plain division would give 0.
  return local >= 0 ? local / 86'400 : -((-local + 86'399) / 86'400);
}

// Month and day of a day number (days since 1970-01-01), proleptic Gregorian.
std::pair<unsigned, unsigned> month_day(std::int64_t days) {
  // Moves day 0 to 1 March of year 0, so that a leap day comes last in its counted year and needs
  // no special case.
  std::int64_t z = days + 719'468;
  // An era is 400 years of 146,097 days; the correction rounds down for negative days, so `doe` is
  // not negative.
  std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  auto doe = static_cast<unsigned>(z - era * 146'097);
  unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 0 gives doy 306, mp 10 and d 1, which is 1 January.
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m, d};
}

}  // namespace

std::string memory_amount_text(std::uint64_t bytes) {
  double mib = static_cast<double>(bytes) / static_cast<double>(kDailyMiB);
  // The switch comes at 1000 MiB but the division is by 1024 MiB, so 1000 MiB reads "1.0GB". 999.6
  // MiB is still below it and rounds to "1000MB".
  if (mib >= 1000.0) return fmt::format("{:.1f}GB", static_cast<double>(bytes) / 1'073'741'824.0);
  return fmt::format("{}MB", static_cast<std::uint64_t>(std::round(mib)));
}

std::string clock_text(double t) {
  std::int64_t s = whole_seconds(t);
  std::int64_t local = s + local_utc_offset(s);
  // The second remainder lifts negative values into the day: -60 becomes 86,340, shown as 23:59.
  std::int64_t of_day = ((local % 86'400) + 86'400) % 86'400;
  return fmt::format("{:02}:{:02}", of_day / 3600, of_day % 3600 / 60);
}

std::string month_day_text(double t) {
  auto [month, day] = month_day(local_day_number(t));
  return fmt::format("{:02}-{:02}", month, day);
}

double local_day_start(double t) {
  // Infinity and NaN cannot be converted to whole seconds, so they go back unchanged.
  if (!std::isfinite(t)) return t;
  std::int64_t midnight_utc = local_day_number(t) * 86'400;
  // The offset at midnight may differ from the one at `t` across a clock change.
  std::int64_t guess = midnight_utc - local_utc_offset(whole_seconds(t));
  // Take noon on a day that went from UTC+1 to UTC+2 at 02:00: the guess with +2 is 22:00 UTC the
  // evening before, where +1 still holds, so the result is 23:00 UTC, the true midnight.
  return static_cast<double>(midnight_utc - local_utc_offset(guess));
}

bool same_local_date(double a, double b) { return local_day_number(a) == local_day_number(b); }

std::vector<Peak> week_peaks(const std::vector<Peak>& peaks, double now) {
  double start = local_day_start(now);
  std::vector<Peak> kept;
  for (const auto& peak : peaks) {
    double at = peak.at + kSince2001;
    // 518,400 seconds are six days, which with today makes seven. Peaks dated after today are
    // dropped too.
    if (at >= start - 518'400 && at < start + 86'400) kept.push_back(peak);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Peak& a, const Peak& b) { return a.at > b.at; });
  return kept;
}

Json peak_view(const Peak& peak) {
  double at = peak.at + kSince2001;
  Json view = Json::object();
  view["total"] = peak.total;
  view["amount"] = memory_amount_text(peak.total);
  view["time"] = clock_text(at);
  view["day"] = month_day_text(at);
  // Unknown values become JSON null, so the keys are present in every view.
  view["session"] = peak.session ? Json(*peak.session) : Json(nullptr);
  view["process"] = peak.process ? Json(*peak.process) : Json(nullptr);
  view["processAmount"] = peak.process_bytes != 0 ? Json(memory_amount_text(peak.process_bytes)) : Json(nullptr);
  return view;
}

MemoryToday record_memory_peak(const std::filesystem::path& data, std::uint64_t total,
                               const std::optional<std::pair<std::string, std::uint64_t>>& session,
                               const std::optional<std::pair<std::string, std::uint64_t>>& process, double now) {
  // Held from the read to the write, so two threads cannot overwrite each other's change. The
  // mutex is not recursive: the record functions must not call each other.
  std::lock_guard lock(file_mutex());
  MemoryToday record = read_memory_today(data, now);
  Peak peak;
  peak.total = total;
  peak.at = now - kSince2001;
  // A process is named only along with its session; if the session is too small, both stay empty.
  if (session && session->second >= kSessionFloor) {
    peak.session = session->first;
    if (process && !process->first.empty() && process->second >= kProcessFloor) {
      peak.process = process->first;
      peak.process_bytes = process->second;
    }
  }
  bool today = record.peak && same_local_date(record.peak->at + kSince2001, now);
  // An equal total does not replace the peak, so the earliest time of the highest value stays.
  if (today && record.peak->total >= total) return record;
  // Small rises stay in what the caller sees; the file moves in steps of 10 %.
  bool write = !today || static_cast<double>(record.peak->total) * 1.1 <= static_cast<double>(total);
  // After a stored 1000, a total of 1050 is returned but not written. The next call compares with
  // the stored 1000 again, so slow rises add up until 10 % is reached.
  record.peak = peak;
  record.days = week_peaks(merge_day_peak(record.days, peak), now);
  // A failed write is ignored; the caller still gets the updated record.
  if (write) (void)write_memory_today(data, record);
  return record;
}

MemoryToday record_session_sleep(const std::filesystem::path& data, const std::string& id, const std::string& name,
                                 double now, std::uint64_t bytes) {
  std::lock_guard lock(file_mutex());
  MemoryToday record = read_memory_today(data, now);
  // Nothing freed leaves the record as read, without an entry for the session.
  if (bytes == 0) return record;
  record.slept_day = local_day_start(now) - kSince2001;
  // A session that sleeps again adds to its entry: 100 and then 50 bytes make 150.
  auto slept = std::find_if(record.slept.begin(), record.slept.end(), [&](const auto& e) { return e.first == id; });
  if (slept == record.slept.end()) record.slept.emplace_back(id, bytes);
  else slept->second += bytes;
  // The newest name replaces the old one, so a renamed session shows its current name.
  auto named = std::find_if(record.names.begin(), record.names.end(), [&](const auto& e) { return e.first == id; });
  if (named == record.names.end()) record.names.emplace_back(id, name);
  else named->second = name;
  (void)write_memory_today(data, record);
  return record;
}

}  // namespace bm::system
