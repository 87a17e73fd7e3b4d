#include "mission/after_merge/landing_records.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <mutex>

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
  if (!day.is_object()) day = Json::object();
  day["landed"] = count_of(day, "landed") + 1;
  day["merged"] = count_of(day, "merged") + (merged ? 1 : 0);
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
  for (const auto& entry : day)
    if (entry.is_object() && entry.value("mission", Json()) == Json(mission_id)) return;
  Json entry = Json::object();
  entry["mission"] = mission_id;
  entry["ticket"] = ticket ? Json(*ticket) : Json();
  entry["title"] = std::string(title);
  day.push_back(std::move(entry));
  write_days(path, std::move(days));
}

std::string local_date_today() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return system::format_local_time(now.count(), system::local_utc_offset(now.count())).substr(0, 10);
}

}  // namespace bm::mission
