/*
 * Writes missions to their files in the hub and reads typed state back out of their extra keys.
 * save_mission works on its own copy, so the corrections it makes reach the file but not the
 * caller's object. claim_mission_cleanup sets its keys on the caller's mission and then goes
 * through that same save, while mark_mission_blocked changes memory only, so its count is lost
 * unless a save follows.
 */
#include "mission/mission_save.h"

#include <fmt/format.h>
#include <unistd.h>

#include "hub/mission_files.h"
#include "hub/save_json.h"
#include "system/log.h"

namespace bm::mission {
namespace {

bool writable_status(const std::string& status) {
  return status == "planning" || status == "running" || status == "waiting" || status == "merged";
}

// An integer in the signed 64-bit range; anything else is absent.
std::optional<std::int64_t> as_i64(const Json& v) {
  // The unsigned test must come first, because the JSON library counts unsigned numbers as
  // integers too: 9223372036854775808 would pass the test below and turn negative.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::filesystem::path mission_file_path(const std::filesystem::path& hub_folder, std::int64_t id) {
  return hub_folder / "missions" / fmt::format("{}.json", id);
}

Mission clone_mission(const Mission& mission) { return mission; }

std::expected<void, std::string> save_mission(const std::filesystem::path& hub_folder, Mission mission) {
  if (!writable_status(mission.status))
    return std::unexpected(std::string("Status must be one of: planning, running, merged, waiting."));
  std::filesystem::path path = mission_file_path(hub_folder, mission.id);
  // A caller may hold a copy read before the merge, so the stored mission decides: stored "merged"
  // and incoming "running" is written as "merged", without the blocked, stuck and startError
  // marks. If no stored mission comes back, the save goes ahead with the status given.
  if (auto stored = hub::read_mission_cached(hub_folder, path);
      stored && stored->status == "merged" && mission.status != "merged") {
    system::log_line("mission", fmt::format("{} stays merged: a save as {}{} came after its merge", mission.id,
                                            mission.status, mission.stuck.value_or(false) ? ", stuck" : ""));
    mission.status = "merged";
    mission.blocked.reset();
    mission.stuck.reset();
    mission.extra.remove("startError");
  }
  for (std::string_view key : kMissionKeys) mission.extra.remove(key);
  mission.updated = mission_time_now();
  auto saved = hub::save_file_bytes(hub_folder, encode_mission(mission), path);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// The pid and time stay on the caller's mission even when the save fails.
std::expected<void, std::string> claim_mission_cleanup(const std::filesystem::path& hub_folder, Mission& mission) {
  mission.extra.set("cleanupPid", static_cast<std::int64_t>(::getpid()));
  mission.extra.set("cleanupAt", mission_time_now());
  return save_mission(hub_folder, mission);
}

void mark_mission_blocked(Mission& mission) {
  // An absent or non-integer count starts from 0, so the first call stores 1 and a stored 2
  // becomes 3.
  std::int64_t tries = mission_state_fields(mission).blocked_tries.value_or(0);
  mission.extra.set("blockedAt", mission_time_now());
  mission.extra.set("blockedTries", tries + 1);
}

MissionStateFields mission_state_fields(const Mission& mission) {
  MissionStateFields fields;
  const auto& extra = mission.extra;
  if (const Json* v = extra.find("cleanupPid")) fields.cleanup_pid = as_i64(*v);
  if (const Json* v = extra.find("cleanupAt"); v && v->is_number()) fields.cleanup_at = v->get<double>();
  // Tells only whether a non-empty commit string is there, not which commit it is.
  if (const Json* v = extra.find("mergedCommit"); v && v->is_string())
    fields.merged_commit = !v->get_ref<const std::string&>().empty();
  if (const Json* v = extra.find("leftWork"); v && !v->is_null()) fields.left_work = found_from_json(*v);
  if (const Json* v = extra.find("leftWorkAgedAt"); v && v->is_number_integer()) {
    // Unsigned values are taken before the sign test, since one above INT64_MAX would look
    // negative there.
    if (v->is_number_unsigned() || v->get<std::int64_t>() >= 0) fields.left_work_aged_at = v->get<std::uint64_t>();
  }
  if (const Json* v = extra.find("blockedAt"); v && v->is_number()) fields.blocked_at = v->get<double>();
  if (const Json* v = extra.find("blockedTries")) fields.blocked_tries = as_i64(*v);
  return fields;
}

}  // namespace bm::mission
