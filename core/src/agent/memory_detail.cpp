/*
 * Builds the JSON record behind the memory page from one memory snapshot. The short overload takes
 * the snapshot and hands it to the long one, which first passes the current total to the daily
 * peak store and gets today's record back. It then joins each session of the snapshot with the
 * idle list and the engine kinds read from the data folder. The week's peaks and the alarm word
 * come last, from that same record and snapshot. Building the page can therefore also change what
 * is stored on disk.
 */
#include "agent/memory_detail.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "agent/engine_labels.h"
#include "agent/idle_sessions.h"
#include "agent/session_list.h"
#include "system/daily_memory.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDetailMiB = 1'048'576;

std::uint64_t detail_round(double value) { return static_cast<std::uint64_t>(std::round(value)); }

}  // namespace

Json build_memory_detail(const fs::path& data, std::uint64_t awake_pages, double now) {
  return build_memory_detail(data, system::memory_snapshot(data), awake_pages, now);
}

Json build_memory_detail(const fs::path& data, const system::MemorySnapshot& snapshot, std::uint64_t awake_pages,
                         double now) {
  // The first session is taken as the largest, so this relies on the snapshot listing the biggest
  // one first. Without sessions both stay empty and the peak is recorded with no holder.
  std::optional<std::pair<std::string, std::uint64_t>> largest, largest_process;
  if (!snapshot.sessions.empty()) {
    largest = std::pair{snapshot.sessions.front().name, snapshot.sessions.front().bytes};
    largest_process = snapshot.sessions.front().top;
  }
  // Has to run before the week is worked out, because the days it returns are what week_peaks
  // reads below.
  system::MemoryToday today = system::record_memory_peak(data, snapshot.total, largest, largest_process, now);

  std::set<std::string> idle;
  for (auto& id : list_idle_sessions(data, std::chrono::seconds(300))) idle.insert(std::move(id));
  std::map<std::string, std::string> kinds;
  for (const auto& row : find_subagent_sessions(data)) kinds[row.id] = row.kind;

  Json sessions = Json::array();
  std::uint64_t idle_count = 0;
  for (const auto& row : snapshot.sessions) {
    auto kind = kinds.find(row.id);
    // A session with no entry in the kinds map counts as unable to sleep, even when it is idle.
    bool can_sleep = kind != kinds.end() && is_session_engine(kind->second);
    bool is_idle = idle.contains(row.id);
    if (can_sleep && is_idle) ++idle_count;
    Json item = Json::object();
    item["id"] = row.id;
    item["name"] = row.name;
    item["bytes"] = row.bytes;
    item["amount"] = system::memory_amount_text(row.bytes);
    item["canSleep"] = can_sleep;
    item["idle"] = is_idle;
    item["processes"] = row.processes;
    if (row.top) {
      item["topProcess"] = row.top->first;
      item["topProcessAmount"] = system::memory_amount_text(row.top->second);
    }
    sessions.push_back(std::move(item));
  }

  std::uint64_t slept = 0;
  // The sum stops at UINT64_MAX instead of wrapping round to a small number.
  for (const auto& [id, bytes] : today.slept) slept = slept > UINT64_MAX - bytes ? UINT64_MAX : slept + bytes;

  Json best = nullptr;
  Json week_days = Json::array();
  std::vector<system::Peak> week = system::week_peaks(today.days, now);
  // Peak times count from 2001 while `now` is Unix time, hence the added offset. A week that is
  // empty or holds only today's peaks leaves bestWeek null and weekDays empty.
  bool only_today = std::all_of(week.begin(), week.end(), [&](const system::Peak& peak) {
    return system::same_local_date(peak.at + system::kSince2001, now);
  });
  if (!week.empty() && !only_today) {
    const system::Peak* top = &week.front();
    // On equal totals the later peak wins.
    for (const auto& peak : week)
      if (peak.total > top->total || (peak.total == top->total && peak.at >= top->at)) top = &peak;
    best = system::peak_view(*top);
    double highest = static_cast<double>(top->total);
    for (const auto& peak : week) {
      double at = peak.at + system::kSince2001;
      Json day = Json::object();
      day["day"] = system::month_day_text(at);
      day["amount"] = system::memory_amount_text(peak.total);
      day["total"] = peak.total;
      // A fraction of the week's highest total: 3 GiB against a highest of 4 GiB gives 0.75. A
      // highest of 0 would divide by zero, so the share is 0 then.
      day["share"] = highest == 0 ? 0.0 : static_cast<double>(peak.total) / highest;
      day["session"] = peak.session ? Json(*peak.session) : Json(nullptr);
      day["time"] = system::clock_text(at);
      week_days.push_back(std::move(day));
    }
  }

  const std::uint64_t total = snapshot.total;
  const std::uint64_t physical = snapshot.info.total;
  const double ratio = physical == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(physical);

  Json out = Json::object();
  out["total"] = total;
  out["totalAmount"] = system::memory_amount_text(total);
  out["appBytes"] = snapshot.app_bytes;
  out["appAmount"] = system::memory_amount_text(snapshot.app_bytes);
  out["appProcesses"] = std::max<std::uint64_t>(snapshot.app_processes, 1);
  out["sessions"] = std::move(sessions);
  out["sleptTodayBytes"] = slept;
  // Below 1 MiB the text is null, while the byte count above is still given.
  out["sleptTodayAmount"] = slept >= kDetailMiB ? Json(system::memory_amount_text(slept)) : Json(nullptr);
  out["todayPeak"] = today.peak ? system::peak_view(*today.peak) : Json(nullptr);
  out["bestWeek"] = std::move(best);
  out["weekDays"] = std::move(week_days);
  out["idleSessionCount"] = idle_count;
  out["awakePageCount"] = awake_pages;
  out["physicalBytes"] = physical;
  if (physical != 0) out["physicalGb"] = fmt::format("{}GB", detail_round(static_cast<double>(physical) / 1'073'741'824.0));
  out["macUsedBytes"] = snapshot.info.used;
  if (physical != 0) {
    if (snapshot.info.used != 0) out["macUsedAmount"] = system::memory_amount_text(snapshot.info.used);
    double share = ratio * 100.0;
    // Any share above 0 and below 1 percent reads "<1%", so a small use is not rounded to "0%";
    // 12.5 becomes "13%".
    out["shareText"] = share > 0 && share < 1 ? std::string("<1%") : fmt::format("{}%", detail_round(share));
  }
  // The system's own pressure word goes before the share of memory. Without one, 5 GB of 16 GB is
  // a ratio of 0.3125, which gives "heavy" with alarmPercent 31.
  if (snapshot.info.pressure == "warning" || snapshot.info.pressure == "critical") {
    out["alarm"] = snapshot.info.pressure;
  } else if (physical != 0 && ratio >= 0.3) {
    out["alarm"] = "heavy";
    out["alarmPercent"] = std::clamp<std::uint64_t>(detail_round(ratio * 100.0), 1, 100);
  } else {
    out["alarm"] = "none";
  }
  return out;
}

}  // namespace bm::agent
