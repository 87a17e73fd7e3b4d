/*
 * Finds the open missions whose agent sits idle at its prompt and logs when that changes.
 * Candidates are picked from the mission records, the installed session source says which of them
 * idle, and the confirmed ones get their progress note. The last idle set of each hub is kept in
 * memory behind a mutex, so a change is logged once rather than on every call.
 */
#include "project/idle_prompt.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "hub/mission_save.h"
#include "project/record_times.h"
#include "project/shared_reads.h"
#include "system/log.h"
#include "system/shared_value.h"

namespace bm::project {
namespace {

system::SharedValue<IdleSessionSource>& source_slot() {
  static system::SharedValue<IdleSessionSource> slot;
  return slot;
}

struct KnownIdle {
  std::mutex mutex;
  std::map<std::string, std::unordered_set<std::uint64_t>> by_hub;  // guarded by mutex
};

KnownIdle& known_idle() {
  static KnownIdle known;
  return known;
}

IdleSessions ask_sessions(const std::filesystem::path& data, const std::filesystem::path& hub,
                          const std::vector<std::uint64_t>& candidates) {
  // An empty function here means that no source was installed, which counts as no session idling.
  IdleSessionSource source = source_slot().get();
  if (!source || candidates.empty()) return {};
  return source(data, hub, candidates);
}

}  // namespace

void install_idle_session_source(IdleSessionSource source) {
  source_slot().set(std::move(source));
}

bool idle_candidate(const hub::Mission& m) {
  // An optional mark that is not set counts as false, so older or sparse records still qualify.
  return m.status == "running" && !m.finished.value_or(false) && !m.conflict.value_or(false) &&
         !m.stuck.value_or(false) && !m.queued.value_or(false) && !m.paused.value_or(false) && !m.blocked &&
         m.directory.has_value();
}

std::string progress_note(const hub::Mission& m) {
  const Json* progress = m.extra.find("progress");
  if (!progress || !progress->is_string()) return {};
  return collapse_spaces(progress->get_ref<const std::string&>());
}

void log_idle_transitions(const std::filesystem::path& hub_folder,
                          const std::unordered_map<std::uint64_t, std::string>& idle) {
  std::vector<std::string> lines;
  {
    auto& known = known_idle();
    std::lock_guard lock(known.mutex);
    // A hub seen for the first time starts with an empty set, so its idle missions are all logged
    // as newly waiting.
    auto& seen = known.by_hub[sidebar_path_key(hub_folder)];
    for (const auto& [id, note] : idle)
      if (!seen.contains(id))
        lines.push_back(fmt::format(
            "{} waiting: its agent ended its turn without mission_finish and idles at its prompt; reason: {}", id,
            note.empty() ? "(no progress note)" : note));
    for (std::uint64_t id : seen)
      if (!idle.contains(id))
        lines.push_back(fmt::format("{} running again: its agent is active, or the mission moved on", id));
    // The new set replaces the old one under the same lock that covered the comparison, so two
    // callers cannot both report one change.
    seen.clear();
    for (const auto& entry : idle) seen.insert(entry.first);
  }
  // Written after the lock is released, so that slow logging does not hold up other callers.
  for (const auto& line : lines) system::log_line("mission", line);
}

IdlePrompt idle_prompt_missions(const std::filesystem::path& data_folder, const std::filesystem::path& hub_folder,
                                const std::vector<hub::Mission>& open) {
  std::vector<std::uint64_t> candidates;
  for (const auto& m : open)
    if (idle_candidate(m)) candidates.push_back(static_cast<std::uint64_t>(m.id));
  IdleSessions sessions = ask_sessions(data_folder, hub_folder, candidates);

  IdlePrompt result;
  for (const auto& m : open) {
    if (!sessions.idle.contains(static_cast<std::uint64_t>(m.id))) continue;
    hub::Mission copy = hub::clone_mission(m);
    // The candidate test runs again on the clone, so an id from the source alone is not enough to
    // list a mission.
    if (idle_candidate(copy)) result.notes.emplace(static_cast<std::uint64_t>(copy.id), progress_note(copy));
  }
  // Called with an empty map too; otherwise the last mission to stop idling would never be logged
  // as running again.
  log_idle_transitions(hub_folder, result.notes);
  result.look_again = sessions.look_again;
  return result;
}

}  // namespace bm::project
