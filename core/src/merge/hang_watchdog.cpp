/*
 * Finds gradings whose current stage has run past its limit, cuts them and tells the user.
 * cut_hung_gradings first marks and collects the hung entries under the in-flight registry's
 * mutex, then works through them with that mutex released. Each one that has an owner gets a cut
 * record in memory, a raised hang count for its mission file, its processes stopped and an alert.
 * The cut records are one process-wide list behind a mutex of its own, and stay there until they
 * are taken out or trimmed.
 */
#include "merge/hang_watchdog.h"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <optional>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/autopilot_trim.h"
#include "merge/mission_alert.h"
#include "reliability/duration_text.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::merge {
namespace {

std::mutex g_cut_mutex;
std::vector<std::tuple<std::filesystem::path, std::int64_t, CutRecord>>& cut_records() {
  static std::vector<std::tuple<std::filesystem::path, std::int64_t, CutRecord>> records;  // g_cut_mutex
  return records;
}

// Keeps at most one record per hub and mission: a second hang overwrites the first, so a reader
// sees the latest stage and count.
void store_cut(const std::filesystem::path& hub, std::int64_t mission, CutRecord record) {
  std::lock_guard lock(g_cut_mutex);
  for (auto& [h, m, r] : cut_records()) {
    if (m == mission && same_folder(h, hub)) {
      r = std::move(record);
      return;
    }
  }
  cut_records().emplace_back(hub, mission, std::move(record));
}

// Gives the number this hang will have, counted from the mission file so that the count outlives
// the process. An unreadable file, a missing "hungTries" or one that is no integer gives 1; a
// stored 2 gives 3.
std::int64_t next_hang_count(const std::filesystem::path& hub, std::int64_t mission) {
  auto stored = hub::read_mission_file(hub, mission);
  if (!stored) return 1;
  const auto* value = stored->extra.find("hungTries");
  if (!value || !value->is_number_integer()) return 1;
  // Unsigned numbers pass the integer test too, and one above the int64 range would change its
  // value in the signed read below, so the count starts again at 1.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return 1;
  return value->get<std::int64_t>() + 1;
}

}  // namespace

std::chrono::seconds stage_limit(const InFlightEntry& entry) {
  // The entry's own limit wins at every stage, even at checks and merging.
  if (entry.stage_limit) return *entry.stage_limit;
  if (entry.stage == kStageChecks || entry.stage == kStageMerging) return std::chrono::seconds(4200);
  return std::chrono::seconds(600);
}

std::optional<HungGrading> next_hung_grading(std::vector<InFlightEntry>& registry,
                                             const std::filesystem::path& hub_folder, Clock::time_point now) {
  for (auto& entry : registry) {
    // A cut entry can still be in the registry, so this test keeps the caller's loop and later
    // passes from finding it again.
    if (entry.cut || !same_folder(entry.hub_folder, hub_folder)) continue;
    auto lasted = std::chrono::duration_cast<std::chrono::seconds>(now - entry.stage_since);
    // The cast drops fractions and reaching the limit is enough: with a limit of 600 s, 599.9 s
    // counts as 599 and passes, 600 s is hung.
    if (lasted < stage_limit(entry)) continue;
    entry.cut = true;
    return HungGrading{lasted, entry.stage, entry.mission, entry.owner};
  }
  return std::nullopt;
}

std::size_t cut_grading_owner(const std::shared_ptr<reliability::GradingOwner>& owner) {
  return reliability::cut_owner(owner);
}

std::size_t trim_cut_records(const std::set<std::filesystem::path>& hub_folders) {
  std::lock_guard lock(g_cut_mutex);
  auto& records = cut_records();
  auto dropped = std::erase_if(records, [&](const auto& record) {
    const auto& hub = std::get<0>(record);
    // Both must hold: a hub outside the given set keeps its records as long as its folder's
    // metadata can be read.
    return !among_folders(hub_folders, hub) && !folder_metadata_readable(hub);
  });
  shrink_room(records);
  return dropped;
}

std::optional<CutRecord> cut_record(const std::filesystem::path& hub, std::int64_t mission) {
  std::lock_guard lock(g_cut_mutex);
  for (const auto& [h, m, r] : cut_records())
    if (m == mission && same_folder(h, hub)) return r;
  return std::nullopt;
}

std::optional<CutRecord> take_cut_record(const std::filesystem::path& hub, std::int64_t mission) {
  std::lock_guard lock(g_cut_mutex);
  auto& records = cut_records();
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (std::get<1>(*it) != mission || !same_folder(std::get<0>(*it), hub)) continue;
    auto record = std::move(std::get<2>(*it));
    records.erase(it);
    return record;
  }
  return std::nullopt;
}

std::size_t cut_hung_gradings(const std::filesystem::path& hub_folder, Clock::time_point now) {
  std::vector<HungGrading> hung;
  // The loop ends because each entry found is marked cut. File access, process kills and alerts
  // wait until the mutex is free, so running gradings can still change their stage meanwhile.
  with_in_flight_registry([&](std::vector<InFlightEntry>& registry) {
    while (auto next = next_hung_grading(registry, hub_folder, now)) hung.push_back(std::move(*next));
  });
  for (const auto& grading : hung) {
    auto id = grading.mission;
    auto label = hub::issue_ticket_key(hub_folder, id).value_or(fmt::format("#{}", id));
    auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, grading.lasted.count()));
    // Rounds up to whole minutes: 600 s gives 10, 601 s gives 11.
    auto minutes = (seconds + 59) / 60;
    auto duration = reliability::short_duration_text(seconds);
    // Without an owner there are no processes to stop, so the hang is only logged. It still counts
    // in the returned number.
    if (!grading.owner) {
      system::log_line("mission", fmt::format("merge line of {}: grading of {} hung at '{}' for {}; it runs outside a "
                                              "round, so nothing is cut",
                                              hub_folder.filename().string(), id, grading.stage, duration));
      continue;
    }
    auto hangs = next_hang_count(hub_folder, id);
    // Stored before the processes are stopped, so a grading thread that wakes because its process
    // died already finds the record.
    store_cut(hub_folder, id, CutRecord{grading.stage, hangs, grading.lasted});
    if (auto stored = hub::read_mission_file(hub_folder, id)) {
      stored->extra.set("hungTries", hangs);
      (void)hub::save_mission(hub_folder, std::move(*stored));
    }
    auto killed = cut_grading_owner(grading.owner);
    // The first two hangs read as retry 1/3 and 2/3; from the third on the mission is said to go
    // back to its agent.
    auto retry = hangs < 3 ? fmt::format("retry {}/{}", hangs, 3) : std::string("goes back to its agent once it ends");
    system::log_line("mission", fmt::format("merge line: grading of {} hung at '{}' for {}; killed {} process(es), "
                                            "detached, {}",
                                            id, grading.stage, duration, killed, retry));
    std::string title, text;
    if (system::ui_is_korean()) {
      title = system::fix_korean_particles(
          fmt::format("{} 채점이 '{}' 단계에서 {}분 멈춰 자동으로 끊었습니다", label, grading.stage, minutes));
      text = hangs < 3 ? fmt::format(
                             "걸린 프로세스 {}개를 자동으로 끊었고, 다음 라운드에서 처음부터 다시 채점합니다({}/{}). "
                             "다른 작업의 병합은 기다리지 않고 이어집니다.",
                             killed, hangs, 3)
                       : fmt::format(
                             "{}번째로 멈춰 어디서 멈췄는지와 함께 작업 에이전트에게 돌려보냅니다. 다른 작업의 "
                             "병합은 그대로 이어집니다.",
                             hangs);
    } else {
      title = fmt::format("{}: grading hung at '{}' for {} min and was cut", label, grading.stage, minutes);
      text = hangs < 3 ? fmt::format(
                             "Ended {} stuck process(es) by itself; it is graded again from the start next round "
                             "({}/{}). Other merges go on without waiting.",
                             killed, hangs, 3)
                       : fmt::format(
                             "It hung {} times, so it goes back to its agent with where it hung. Other merges "
                             "go on.",
                             hangs);
    }
    raise_mission_alert(hub_folder, id, "hung-grading", title, text);
  }
  return hung.size();
}

}  // namespace bm::merge
