/*
 * A mission record is corrected here against its stored copy and its linked issue, stamped with
 * times, written to disk, and then compared with the stored copy to announce what changed. The
 * rules run in a fixed order, because later ones read the status and times that earlier ones
 * settle. Claiming a clean-up goes through the same save, while marking a block changes only the
 * record in memory and leaves saving to the caller. Loose extra keys are turned into typed values
 * in one place, which the block counter and the announcements both read.
 */
#include "hub/mission_save.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <array>

#include "hub/app_events.h"
#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_issue_sync.h"
#include "hub/mission_line.h"
#include "hub/mission_wait_sync.h"
#include "hub/save_json.h"
#include "hub/update_fix.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::hub {
namespace {

// "stopped", which the summary code knows as a status, is not accepted here, so a record holding
// it is refused.
bool writable_status(const std::string& status) {
  return status == "planning" || status == "running" || status == "waiting" || status == "merged";
}

// The marks of the merge line, dropped once a mission is merged or aborted.
constexpr std::array<std::string_view, 30> kLineMarks = {
    "stuckReason",       "stuckKind",       "stuckAt",     "stuckRecheck",  "partialTried", "worktreeLost",
    "mergedCheckFailed", "gradeDrift",      "blockedAt",   "blockedTries",  "leftWork",     "leftWorkAgedAt",
    "lockHeldBy",        "handOff",         "watchdogAt",  "otherSentBack", "infraTries",   "hungTries",
    "watchdogDue",       "watchdogUnknown", "deferrals",   "forUser",       "starts",       "startHead",
    "deferKind",         "skipMergedCheck", "undelivered", "conflictSaid",  "lastRefusal",  "sentBackState"};

// Only a JSON boolean true counts; an absent key, the number 1 or the text "true" gives false.
bool extra_true(const Mission& m, std::string_view key) {
  const Json* v = m.extra.find(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> extra_text(const Mission& m, std::string_view key) {
  const Json* v = m.extra.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A stored merge wins over a save that carries another status, such as one from a copy loaded
// before the merge. The log line comes first because it reports the status and stuck mark that the
// lines below overwrite.
void keep_merged(Mission& m, const std::optional<Mission>& stored) {
  if (!stored || stored->status != "merged" || m.status == "merged") return;
  system::log_line("mission", fmt::format("{} stays merged: a save as {}{} came after its merge", m.id, m.status,
                                          m.stuck.value_or(false) ? ", stuck" : ""));
  m.status = "merged";
  m.blocked.reset();
  m.stuck.reset();
  m.extra.remove("startError");
}

// The first issue linked to the mission, read afresh from its file.
std::optional<hub::Issue> linked_issue(const std::filesystem::path& hub_folder, std::int64_t id) {
  // The first match decides: later issues linked to the same mission are not tried, whatever
  // reading its file gives.
  for (const auto& summary : hub::read_issues(hub_folder)) {
    if (summary->mission() != id) continue;
    return hub::read_hub_issue(hub_folder, summary->id);
  }
  return std::nullopt;
}

// Keeps `lined`, the time of entry into the merge line, steady across saves. Outside the line it
// is dropped together with the line's extra keys; on entry it becomes now, whatever the caller
// passed.
void keep_line_times(Mission& m, const std::optional<Mission>& stored, double now) {
  if (!mission_in_merge_line(m)) {
    m.lined.reset();
    for (const char* key : {"wentAhead", "stacked", "stackSize", "mergeWait"}) m.extra.remove(key);
  } else if (!stored || !mission_in_merge_line(*stored)) {
    m.lined = now;
  } else if (!m.lined) {
    // A record in the line that lost its time gets it back from the stored copy. With no stored
    // `lined`, a stored `updated` of 500 and now at 900, the result is 500; the new record's own
    // `updated` is no help, as it is already now.
    m.lined = stored->lined ? *stored->lined : stored->updated.value_or(now);
  }
}

// Runs after keep_merged, so a late save of a merged mission loses its marks too.
void drop_line_marks(Mission& m) {
  bool aborted = extra_true(m, "aborted");
  if (m.status == "merged" || aborted) {
    // Presence counts, not value: a `conflict` of false is also cleared and logged.
    bool had = m.stuck || m.blocked || m.conflict;
    m.stuck.reset();
    m.blocked.reset();
    m.conflict.reset();
    // The removal stands left of || so that it runs for every key; the other way round, the first
    // hit would skip the rest.
    for (std::string_view key : kLineMarks) had = m.extra.remove(key) || had;
    if (had)
      system::log_line("mission",
                       fmt::format("{} merge line marks cleared: it is {}", m.id, aborted ? "aborted" : "merged"));
  }
  // This step leaves these keys on a mission that is aborted but not merged.
  if (m.status == "merged")
    for (const char* key : {"grading", "mergeAsked", "mergeWait"}) m.extra.remove(key);
}

// Set once and then left alone by later saves until `finished` is no longer true. It must follow
// keep_line_times, whose `lined` it prefers over now.
void keep_line_since(Mission& m, double now) {
  if (!m.finished.value_or(false)) {
    m.extra.remove("lineSince");
  } else if (!m.extra.contains("lineSince")) {
    m.extra.set("lineSince", m.lined.value_or(now));
  }
}

// Compares the stored copy with the record as written, so most events mark the save where a state
// begins, not later saves that keep it. One save can raise several events.
void announce_changes(const std::filesystem::path& hub_folder, const Mission& old, const Mission& m,
                      const std::optional<hub::Issue>& issue) {
  if (m.status != old.status) system::log_line("mission", fmt::format("{} {} -> {}", m.id, old.status, m.status));
  // With prefix "AB" and issue 12 the handle is "AB-12"; mission 7 without an issue shows as "#7".
  std::string handle =
      issue ? fmt::format("{}-{}", hub::ticket_prefix(hub_folder), issue->id) : fmt::format("#{}", m.id);
  std::string title = mission_shown_title(m);
  std::string key = fmt::format("mission:{}", m.id);
  std::string bot = extra_text(m, "bot").value_or("");
  auto emit = [&](std::string_view kind, const std::string& text) {
    hub::emit_app_event(hub_folder, kind, text, key, bot);
  };
  // A save that both finishes and merges the mission raises only the merged event.
  if (m.status == "merged" && old.status != "merged") {
    emit("mission.merged", fmt::format("{} merged: {}", handle, title));
    std::string hub_name = system::utf8_lossy(hub_folder.filename().native());
    // A folder name that is not valid UTF-8 would be altered by the conversion, so it skips this
    // step.
    if (m.extra.contains("updateFix") && system::is_valid_utf8(hub_folder.filename().native()) && !hub_name.empty()) {
      if (auto version = fix_mission_merged(system::data_dir(), hub_name, m.id)) fire_update_check_trigger(*version);
    }
  } else if (m.finished.value_or(false) && !old.finished.value_or(false)) {
    emit("mission.finished", fmt::format("{} finished: {}", handle, title));
  }
  if (m.blocked) {
    std::optional<std::int64_t> old_tries = mission_state_fields(old).blocked_tries;
    std::optional<std::int64_t> new_tries = mission_state_fields(m).blocked_tries;
    // A block is announced when it begins and once more when the tries go from 1 to 2 or beyond;
    // going from 2 to 3 stays quiet. blocked_once_in_line can hold back either.
    bool repeated = old_tries == 1 && new_tries && *new_tries >= 2;
    if ((!old.blocked || repeated) && !blocked_once_in_line(m))
      emit("mission.blocked", fmt::format("{} blocked: {}", handle, *m.blocked));
  }
  if (m.stuck.value_or(false) && !old.stuck.value_or(false))
    emit("mission.stuck",
         fmt::format("{} stuck: {}", handle, extra_text(m, "stuckReason").value_or("it waits for the user")));
  if (extra_true(m, "aborted") && !extra_true(old, "aborted")) {
    std::string reason = m.waiting_on ? *m.waiting_on : extra_text(m, "abortReason").value_or("aborted");
    emit("mission.aborted", fmt::format("{} aborted: {} ({})", handle, title, reason));
  }
  if (m.sent_back.value_or(0) > old.sent_back.value_or(0) && !m.conflict.value_or(false))
    emit("merge.check_failed", fmt::format("{} sent back: its checks failed ({})", handle, title));
}

}  // namespace

std::filesystem::path mission_file_path(const std::filesystem::path& hub_folder, std::int64_t id) {
  return hub::mission_file(hub_folder, id);
}

Mission clone_mission(const Mission& mission) { return mission; }

// Works on its own copy, so callers must take the returned record to see the corrected fields. A
// refusal or failed write returns before any event is sent.
[[nodiscard]] std::expected<Mission, std::string> save_mission(const std::filesystem::path& hub_folder, Mission mission) {
  if (!writable_status(mission.status))
    return std::unexpected(std::string("Status must be one of: planning, running, merged, waiting."));
  std::optional<Mission> stored = hub::read_mission_file(hub_folder, mission.id);
  // The writer skips typed names among the extra keys, so dropping them keeps the returned record
  // equal to the file.
  for (std::string_view key : kMissionKeys) mission.extra.remove(key);
  keep_merged(mission, stored);
  std::optional<hub::Issue> issue = linked_issue(hub_folder, mission.id);
  // Only the step to finished is refused; a mission already stored as finished, or one being
  // merged, passes even while its issue waits.
  if (mission.finished.value_or(false) && !(stored && stored->finished.value_or(false)) && mission.status != "merged" &&
      issue && issue->status == "waiting") {
    system::log_line("mission", fmt::format("{} not finished: its issue is waiting", mission.id));
    return std::unexpected(std::string(system::ui_is_korean()
                                           ? "대기 중인 티켓을 '할 일'로 옮긴 뒤 작업을 끝내 주세요."
                                           : "Move the waiting ticket back to todo before finishing its mission."));
  }
  sync_wait_with_issue(mission, issue ? &*issue : nullptr);
  double now = mission_time_now();
  mission.updated = now;
  if (!mission.created) mission.created = now;
  keep_line_times(mission, stored, now);
  drop_line_marks(mission);
  keep_line_since(mission, now);
  std::filesystem::path path = mission_file_path(hub_folder, mission.id);
  auto saved = hub::save_file_bytes(hub_folder, encode_mission(mission), path);
  if (!saved) return std::unexpected(saved.error());
  // A first save has nothing to compare with and announces nothing.
  if (stored) announce_changes(hub_folder, *stored, mission, issue);
  (void)keep_issue_in_step(hub_folder, mission);
  return mission;
}

[[nodiscard]] std::expected<void, std::string> claim_mission_cleanup(const std::filesystem::path& hub_folder, Mission& mission) {
  mission.extra.set("cleanupPid", static_cast<std::int64_t>(::getpid()));
  mission.extra.set("cleanupAt", mission_time_now());
  auto saved = save_mission(hub_folder, mission);
  if (!saved) return std::unexpected(saved.error());
  // Takes over the corrected fields and new `updated` time. If the save fails, the caller's record
  // still holds the two claim keys.
  mission = std::move(*saved);
  return {};
}

// An absent count starts at 0, so the first call gives 1. The count grows until the keys are
// dropped at a merge or an abort.
void mark_mission_blocked(Mission& mission) {
  std::int64_t tries = mission_state_fields(mission).blocked_tries.value_or(0);
  mission.extra.set("blockedAt", mission_time_now());
  mission.extra.set("blockedTries", tries + 1);
}

MissionStateFields mission_state_fields(const Mission& mission) {
  MissionStateFields fields;
  fields.lined = mission.lined;
  fields.updated = mission.updated;
  fields.status = mission.status;
  fields.id = mission.id;
  fields.blocked = mission.blocked;
  fields.directory = mission.directory;
  fields.branch = mission.branch;
  fields.base_directory = mission.base_directory;
  fields.base_branch = mission.base_branch;
  fields.paused = mission.paused.value_or(false);
  fields.finished = mission.finished;
  fields.stuck = mission.stuck;
  fields.conflict = mission.conflict;
  const auto& extra = mission.extra;
  fields.cleanup_pid = json_int64(extra.find("cleanupPid"));
  if (const Json* v = extra.find("cleanupAt"); v && v->is_number()) fields.cleanup_at = v->get<double>();
  // Only a non-empty string counts as a merge commit.
  if (const Json* v = extra.find("mergedCommit"); v && v->is_string())
    fields.merged_commit = !v->get_ref<const std::string&>().empty();
  if (const Json* v = extra.find("leftWork"); v && !v->is_null()) fields.left_work = found_from_json(*v);
  if (const Json* v = extra.find("leftWorkAgedAt"); v && v->is_number_integer()) {
    // The sign is checked before the unsigned read, since -1 would otherwise turn into a huge
    // time.
    if (v->is_number_unsigned() || v->get<std::int64_t>() >= 0) fields.left_work_aged_at = v->get<std::uint64_t>();
  }
  if (const Json* v = extra.find("blockedAt"); v && v->is_number()) fields.blocked_at = v->get<double>();
  fields.blocked_tries = json_int64(extra.find("blockedTries"));
  return fields;
}

}  // namespace bm::hub
