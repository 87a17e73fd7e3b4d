/*
 * Turns readings of the momentum record, the clock and the machine into the sidebar's foot.
 * side_foot_numbers takes the readings and hands them to side_foot_from, which works only on its
 * arguments, so the same input can be replayed for a fixed day. side_foot_json then shapes the
 * result for the window.
 */
#include "mission/after_merge/side_foot.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace bm::mission {
namespace {

std::uint64_t day_count(const std::map<std::string, std::uint64_t>& days, std::string_view today) {
  auto it = days.find(std::string(today));
  return it == days.end() ? 0 : it->second;
}

}  // namespace

// 0.25 becomes 2.5, rounds to 3 and gives 0.3.
double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

// The machine's own pressure word wins over the program's share. A total of 0 skips the division
// and gives "none"; 5 of 16 GB is 0.3125, so "heavy", while 4 of 16 is 0.25, so "none".
std::string memory_alarm_word(const system::MemoryInfo& machine, std::uint64_t program_memory) {
  if (machine.pressure == "warning" || machine.pressure == "critical") return machine.pressure;
  if (machine.total != 0 &&
      static_cast<double>(program_memory) / static_cast<double>(machine.total) >= 0.3)
    return "heavy";
  return "none";
}

SidebarFoot side_foot_from(const MomentumRecord& momentum, std::string_view today,
                           const system::ProcessSnapshot& processes, std::optional<double> cpu,
                           const system::MemoryInfo& machine) {
  SidebarFoot foot;
  auto [missions, streak] = day_streak(momentum, today);
  foot.missions = missions;
  foot.streak = streak;
  // Capped so the foot never shows more merges than landings: 3 merges beside 2 missions show as
  // 2.
  foot.merged = std::min(day_count(momentum.merges, today), missions);
  foot.workflows = day_count(momentum.workflows, today);
  foot.minutes_today = day_count(momentum.minutes, today);
  // A record without a mission total falls back to its merge total.
  foot.mission_total = momentum.mission_total.value_or(momentum.merge_total);
  foot.workflow_total = momentum.workflow_total;
  foot.merge_total = momentum.merge_total;
  foot.memory = processes.memory;
  foot.largest = processes.largest;
  // NaN and infinity leave the field empty, which the window receives as null.
  if (cpu && std::isfinite(*cpu)) foot.cpu = one_decimal(*cpu);
  foot.memory_alarm = memory_alarm_word(machine, processes.memory);
  return foot;
}

SidebarFoot side_foot_numbers(const std::filesystem::path& data) {
  auto momentum = read_momentum(data);
  auto today = local_date_today();
  // Taken before the processor reading, which needs its process ids.
  auto processes = system::process_snapshot(data, 1);
  auto cpu = system::app_cpu_percent(processes.pids);
  return side_foot_from(momentum, today, processes, cpu, system::current_memory_info());
}

Json side_foot_json(const SidebarFoot& foot) {
  Json out = Json::object();
  out["missions"] = foot.missions;
  out["merged"] = foot.merged;
  out["workflows"] = foot.workflows;
  out["streak"] = foot.streak;
  out["missionTotal"] = foot.mission_total;
  out["workflowTotal"] = foot.workflow_total;
  out["mergeTotal"] = foot.merge_total;
  out["minutesToday"] = foot.minutes_today;
  out["memory"] = foot.memory;
  out["largest"] = foot.largest ? Json::array({foot.largest->first, foot.largest->second}) : Json();
  out["memoryAlarm"] = foot.memory_alarm;
  out["cpu"] = foot.cpu ? Json(*foot.cpu) : Json();
  return out;
}

}  // namespace bm::mission
