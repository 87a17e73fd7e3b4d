/*
 * Keeps per-day records of landed missions in two JSON files and reads one of them back. An update
 * reads the whole file, changes one day's entry, trims old days and writes the file again, with
 * one mutex held across these steps. Reading for display takes no mutex and turns the file into
 * plain per-day maps and totals. The streak is then worked out from those maps alone, by stepping
 * back one calendar date at a time.
 */
#include "mission/after_merge/landing_records.h"

#include <filesystem>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <utility>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/time.h"

namespace bm::mission {
namespace {

constexpr std::size_t kDaysKept = 30;

// One lock for both files: each update is a read, change and whole-file write.
std::mutex& records_lock() {
  static std::mutex lock;
  return lock;
}

// A file that is missing, does not parse or has no "days" object yields an empty object, so the
// caller's next write starts a new record.
Json read_days(const std::filesystem::path& path) {
  auto text = system::posix::read_file(path);
  if (!text) return Json::object();
  try {
    Json doc = Json::parse(*text);
    if (doc.is_object() && doc.contains("days") && doc["days"].is_object()) return doc["days"];
  } catch (const Json::exception&) {
  }
  return Json::object();
}

void write_days(const std::filesystem::path& path, Json days) {
  // Keys are dates, so the smallest is the oldest.
  while (days.size() > kDaysKept) {
    // Compares the keys itself, so the result does not depend on the order in which the object
    // iterates. Text order equals date order because year, month and day have fixed widths.
    auto oldest = days.begin();
    for (auto it = days.begin(); it != days.end(); ++it)
      if (it.key() < oldest.key()) oldest = it;
    days.erase(oldest);
  }
  Json doc = Json::object();
  doc["days"] = std::move(days);
  if (auto written = system::write_file_atomic(path, system::json_text(doc)); !written)
    system::log_line("mission", fmt::format("could not save {}: {}", path.string(), written.error().text()));
}

// A missing or non-integer field counts as 0, so a damaged value restarts its count instead of
// throwing.
std::int64_t count_of(const Json& day, const char* key) {
  auto it = day.find(key);
  return it != day.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

void record_momentum(const std::filesystem::path& data, std::optional<double> created, bool merged,
                     std::string_view today, double now) {
  std::lock_guard guard(records_lock());
  auto path = data / "momentum.json";
  Json days = read_days(path);
  Json& day = days[std::string(today)];
  // A day seen for the first time comes back from the lookup as null, so it needs to become an
  // object before its fields are read.
  if (!day.is_object()) day = Json::object();
  day["landed"] = count_of(day, "landed") + 1;
  day["merged"] = count_of(day, "merged") + (merged ? 1 : 0);
  // A creation time that is missing, not finite or later than now adds no lead time, though the
  // landing still counts. The fraction is dropped: 100.0 to 190.7 adds 90 seconds.
  if (created && std::isfinite(*created) && std::isfinite(now) && now >= *created)
    day["leadSeconds"] = count_of(day, "leadSeconds") + static_cast<std::int64_t>(now - *created);
  write_days(path, std::move(days));
}

void record_celebration(const std::filesystem::path& data, std::int64_t mission_id,
                        const std::optional<std::string>& ticket, std::string_view title, std::string_view today) {
  std::lock_guard guard(records_lock());
  auto path = data / "celebrations.json";
  Json days = read_days(path);
  Json& day = days[std::string(today)];
  if (!day.is_array()) day = Json::array();
  // A repeat returns before the write and leaves the file untouched. An entry without a mission
  // number compares as null, which equals no id.
  for (const auto& entry : day)
    if (entry.is_object() && entry.value("mission", Json()) == Json(mission_id)) return;
  Json entry = Json::object();
  entry["mission"] = mission_id;
  entry["ticket"] = ticket ? Json(*ticket) : Json();
  entry["title"] = std::string(title);
  day.push_back(std::move(entry));
  write_days(path, std::move(days));
}

namespace {

// Parsed non-negative integers are stored as unsigned, so the signed branch mainly meets negative
// values, which become 0 rather than wrapping to a huge count.
std::uint64_t count_in(const Json& day, const char* key) {
  auto it = day.find(key);
  if (it == day.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return it->get<std::int64_t>() > 0 ? static_cast<std::uint64_t>(it->get<std::int64_t>()) : 0;
  return 0;
}

// Keeps an absent total apart from a stored one: absent lets the caller sum the days instead,
// while a stored 0, or a stored value that is no integer, is used as 0.
std::optional<std::uint64_t> total_in(const Json& doc, const char* key) {
  auto totals = doc.find("totals");
  if (totals == doc.end() || !totals->is_object() || !totals->contains(key)) return std::nullopt;
  return count_in(*totals, key);
}

std::uint64_t summed(const std::map<std::string, std::uint64_t>& days) {
  std::uint64_t sum = 0;
  for (const auto& [day, n] : days) sum += n;
  return sum;
}

}  // namespace

MomentumRecord read_momentum(const std::filesystem::path& data) {
  MomentumRecord record;
  auto path = data / "momentum.json";
  auto text = system::posix::read_file(path);
  Json doc;
  try {
    // Thrown so that a failed read, a parse error and a wrong top-level type all reach the one log
    // line and empty result below.
    if (!text) throw std::runtime_error(text.error().text());
    doc = Json::parse(*text);
    if (!doc.is_object()) throw std::runtime_error("not a JSON object");
  } catch (const std::exception& e) {
    system::log_line("momentum", fmt::format("momentum.json could not be read, starting over: {}", e.what()));
    return record;
  }
  auto days = doc.find("days");
  if (days != doc.end() && days->is_object()) {
    for (const auto& [date, day] : days->items()) {
      if (!day.is_object()) continue;
      // The missions map comes into being with the first day that has this key. While it is
      // absent, day_streak counts merges instead.
      if (day.contains("landed")) {
        if (!record.missions) record.missions.emplace();
        (*record.missions)[date] = count_in(day, "landed");
      }
      record.merges[date] = count_in(day, "merged");
      if (day.contains("workflows")) record.workflows[date] = count_in(day, "workflows");
      if (day.contains("minutes")) record.minutes[date] = count_in(day, "minutes");
    }
  }
  // Needs the filled maps, as they supply what the file lacks: days with 2 and 3 merges and no
  // stored total give 5.
  record.merge_total = total_in(doc, "merged").value_or(summed(record.merges));
  record.mission_total = total_in(doc, "missions");
  if (!record.mission_total && record.missions) record.mission_total = summed(*record.missions);
  record.workflow_total = total_in(doc, "workflows").value_or(summed(record.workflows));
  return record;
}

std::string day_before(std::string_view date) {
  unsigned y = 0, m = 0, d = 0;
  char tail = 0;
  // The extra %c catches text after the day: it would make the result 4, so exactly 3 means the
  // date ended there.
  if (date.size() != 10 || std::sscanf(std::string(date).c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3 || m < 1 ||
      m > 12 || d < 1 || d > 31)
    return {};
  std::int64_t days = system::days_from_civil(y, m, d) - 1;
  // Formatted at offset 0 because the value is midnight UTC; a local offset could move it to
  // another date. "2024-03-01" gives "2024-02-29".
  return system::format_local_time(days * 86400, 0).substr(0, 10);
}

std::pair<std::uint64_t, std::uint64_t> day_streak(const MomentumRecord& record, std::string_view date) {
  const auto& counts = record.missions ? *record.missions : record.merges;
  auto count = [&](const std::string& day) -> std::uint64_t {
    auto it = counts.find(day);
    return it == counts.end() ? 0 : it->second;
  };
  std::uint64_t today = count(std::string(date));
  // A date without activity yet does not break the run. With counts on the 8th and 9th, asking for
  // the 10th gives {0, 2}, and once the 10th has 1 it gives {1, 3}. A malformed date with no count
  // gives an empty day and a streak of 0.
  std::string day = today > 0 ? std::string(date) : day_before(date);
  std::uint64_t streak = 0;
  // The record keeps a month of days, so the walk ends at the first day it lacks.
  while (!day.empty() && count(day) > 0) {
    ++streak;
    day = day_before(day);
  }
  return {today, streak};
}

std::string local_date_today() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return system::format_local_time(now.count(), system::local_utc_offset(now.count())).substr(0, 10);
}

}  // namespace bm::mission
