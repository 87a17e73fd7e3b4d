/*
 * Holds the process-wide state of the merge line and words some of its messages. Three lists, each
 * behind its own mutex, record the gradings in flight, the mission ids under grading and one merge
 * gate per project folder. A grading enters the first list through register_grading or
 * claim_grading_slot and leaves it when the returned registration is destroyed; in between,
 * set_grading_stage restarts its stage clock. Folders are matched through same_folder throughout,
 * so two spellings of one path meet the same entry.
 */
#include "merge/merge_line_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "git/output.h"
#include "hub/issue_store.h"
#include "merge/autopilot_trim.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::merge {
namespace {

std::mutex g_registry_mutex;
std::vector<InFlightEntry>& registry() {
  static std::vector<InFlightEntry> entries;  // guarded by g_registry_mutex
  return entries;
}

std::mutex g_grading_mutex;
std::vector<std::int64_t>& under_grading() {
  static std::vector<std::int64_t> ids;  // guarded by g_grading_mutex
  return ids;
}

std::mutex g_gates_mutex;
std::vector<std::pair<std::filesystem::path, std::shared_ptr<std::mutex>>>& gates() {
  static std::vector<std::pair<std::filesystem::path, std::shared_ptr<std::mutex>>> held;  // g_gates_mutex
  return held;
}

void remove_entry(const std::filesystem::path& hub, std::int64_t mission) {
  std::lock_guard lock(g_registry_mutex);
  std::erase_if(registry(),
                [&](const InFlightEntry& e) { return e.mission == mission && same_folder(e.hub_folder, hub); });
}

}  // namespace

// Compares the paths as text after normalizing, without touching the disk, so it also works for
// deleted folders but does not resolve symbolic links. "/w/hub/" and "/w/x/../hub" are the same
// folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto left = a.lexically_normal();
  auto right = b.lexically_normal();
  // Normalizing keeps a trailing separator, which leaves the file name empty; taking the parent
  // path removes it.
  if (left.has_filename() == false && left.has_parent_path()) left = left.parent_path();
  if (right.has_filename() == false && right.has_parent_path()) right = right.parent_path();
  return left.compare(right) == 0;
}

GradingRegistration::GradingRegistration(std::filesystem::path hub_folder, std::int64_t mission)
    : m_hub(std::move(hub_folder)), m_mission(mission) {}

GradingRegistration::GradingRegistration(GradingRegistration&& other) noexcept
    : m_hub(std::move(other.m_hub)), m_mission(other.m_mission), m_active(other.m_active) {
  // The moved-from object must not remove the entry in its destructor, since the new one now
  // answers for it.
  other.m_active = false;
}

GradingRegistration::~GradingRegistration() {
  if (m_active) remove_entry(m_hub, m_mission);
}

// Replaces an entry the mission already has, where claim_grading_slot refuses. The new entry
// starts uncut, with an empty stage and a fresh stage clock.
GradingRegistration register_grading(const mission::Hub& hub, std::int64_t mission,
                                     std::shared_ptr<reliability::GradingOwner> owner,
                                     std::optional<std::chrono::seconds> stage_limit) {
  auto now = Clock::now();
  InFlightEntry entry{hub.hub_folder, mission, now, {}, now, false, std::move(owner), stage_limit};
  {
    std::lock_guard lock(g_registry_mutex);
    auto& entries = registry();
    std::erase_if(entries, [&](const InFlightEntry& e) {
      return e.mission == mission && same_folder(e.hub_folder, hub.hub_folder);
    });
    entries.push_back(std::move(entry));
  }
  return GradingRegistration(hub.hub_folder, mission);
}

// Gives nothing when the mission already has an entry in this hub. The test and the insertion
// share one lock, so of two threads claiming the same mission just one gets the slot. The owner is
// that of the calling thread's grading, so the claim has to be made from there.
std::optional<GradingRegistration> claim_grading_slot(const mission::Hub& hub, std::uint64_t mission,
                                                      std::optional<std::chrono::seconds> stage_limit) {
  const auto id = static_cast<std::int64_t>(mission);
  auto owner = reliability::current_grading_owner();
  auto now = Clock::now();
  {
    std::lock_guard lock(g_registry_mutex);
    auto& entries = registry();
    bool taken = std::any_of(entries.begin(), entries.end(), [&](const InFlightEntry& e) {
      return e.mission == id && same_folder(e.hub_folder, hub.hub_folder);
    });
    if (taken) return std::nullopt;
    entries.push_back({hub.hub_folder, id, now, std::string(kStageStarting), now, false, std::move(owner), stage_limit});
  }
  return GradingRegistration(hub.hub_folder, id);
}

std::size_t shrink_in_flight_registry() {
  std::lock_guard lock(g_registry_mutex);
  shrink_room(registry());
  return 0;
}

std::size_t trim_merge_gates() {
  std::lock_guard lock(g_gates_mutex);
  auto& held = gates();
  auto dropped = std::erase_if(held, [](const auto& gate) {
    // A use count of 1 means that only this list still refers to the gate. New references are
    // handed out under the same mutex, so the count cannot rise between this test and the removal.
    return gate.second.use_count() == 1 && !folder_metadata_readable(gate.first);
  });
  shrink_room(held);
  return dropped;
}

void set_grading_stage(const mission::Hub& hub, std::int64_t mission, std::string_view stage) {
  std::lock_guard lock(g_registry_mutex);
  for (auto& entry : registry()) {
    if (entry.mission != mission || !same_folder(entry.hub_folder, hub.hub_folder)) continue;
    entry.stage = std::string(stage);
    // Restarts the clock the hang limit is measured against, even when the stage is set to the
    // name it already had.
    entry.stage_since = Clock::now();
  }
}

// Gives a copy, so the caller can read it without the mutex, but it does not follow later stage
// changes.
std::optional<InFlightEntry> in_flight_entry(const std::filesystem::path& hub_folder, std::int64_t mission) {
  std::lock_guard lock(g_registry_mutex);
  for (const auto& entry : registry())
    if (entry.mission == mission && same_folder(entry.hub_folder, hub_folder)) return entry;
  return std::nullopt;
}

// The visitor runs with the registry's mutex held, and that mutex is not recursive. Calling
// set_grading_stage or in_flight_entry from it, or ending an active registration there, would lock
// it twice. References into the list must not outlive the visit.
void with_in_flight_registry(const std::function<void(std::vector<InFlightEntry>&)>& visit) {
  std::lock_guard lock(g_registry_mutex);
  visit(registry());
}

void add_mission_under_grading(std::int64_t mission) {
  std::lock_guard lock(g_grading_mutex);
  under_grading().push_back(mission);
}

void remove_mission_under_grading(std::int64_t mission) {
  std::lock_guard lock(g_grading_mutex);
  auto& ids = under_grading();
  // Removes one occurrence only, so an id added twice stays listed until it is removed twice. Ids
  // carry no hub, and equal numbers from two hubs rely on this.
  if (auto it = std::find(ids.begin(), ids.end(), mission); it != ids.end()) ids.erase(it);
}

std::vector<std::int64_t> missions_under_grading() {
  std::lock_guard lock(g_grading_mutex);
  return under_grading();
}

// Gives the one mutex shared by all merges into a project folder, creating it at the first
// request. It comes back unlocked; the caller locks it and must keep the pointer for as long as it
// does. A gate still referred to elsewhere survives the removal of its folder, so a later request
// gets the same mutex and not a second one.
std::shared_ptr<std::mutex> project_merge_gate(const std::filesystem::path& project_folder) {
  std::lock_guard lock(g_gates_mutex);
  auto& held = gates();
  auto dropped = std::erase_if(held, [](const auto& gate) {
    std::error_code error;
    // The map's own reference is the only one when no caller holds the gate.
    return !std::filesystem::exists(gate.first, error) && gate.second.use_count() == 1;
  });
  if (dropped > 0) system::log_line("autopilot", fmt::format("dropped {} merge gate(s) of removed projects", dropped));
  for (const auto& [folder, gate] : held)
    if (same_folder(folder, project_folder)) return gate;
  held.emplace_back(project_folder, std::make_shared<std::mutex>());
  return held.back().second;
}

std::string mission_display_key(const std::filesystem::path& hub, std::int64_t mission) {
  if (auto key = hub::issue_ticket_key(hub, mission)) return *key;
  return fmt::format("mission {}", mission);
}

// Takes a blocked-merge message apart again, so the phrases here must match its wording exactly.
// "Uncommitted work in /p changes the same lines as X in a.c, b.c. Commit those changes and merge
// again." gives "/p" and the files "a.c" and "b.c". A message without one of the first three
// phrases gives nothing; the closing sentence may be absent.
std::optional<OverlapBlock> base_conflict_message(std::string_view blocked) {
  constexpr std::string_view kStart = "Uncommitted work in ";
  constexpr std::string_view kSame = " changes the same lines as ";
  constexpr std::string_view kIn = " in ";
  constexpr std::string_view kEnd = ". Commit those changes and merge again.";
  if (!blocked.starts_with(kStart)) return std::nullopt;
  auto rest = blocked.substr(kStart.size());
  auto same = rest.find(kSame);
  if (same == std::string_view::npos) return std::nullopt;
  OverlapBlock block{std::string(rest.substr(0, same)), {}};
  rest = rest.substr(same + kSame.size());
  auto in = rest.find(kIn);
  if (in == std::string_view::npos) return std::nullopt;
  auto files = rest.substr(in + kIn.size());
  if (files.ends_with(kEnd)) files.remove_suffix(kEnd.size());
  while (true) {
    auto comma = files.find(", ");
    // The last name has no comma after it, so it is added before the loop ends; a count of npos
    // takes all that is left.
    block.files.emplace_back(files.substr(0, comma));
    if (comma == std::string_view::npos) break;
    files = files.substr(comma + 2);
  }
  return block;
}

std::string merged_check_failure_words(std::string_view label, std::string_view base_branch, std::int64_t mission,
                                       std::string_view error) {
  constexpr std::string_view kScript = ".brindlemor/merged-check.sh";
  std::string words;
  if (system::ui_is_korean()) {
    // The arguments fill the placeholders by position, which is why the base branch is passed
    // twice: as the merge target and in the git command. Both languages need the same order.
    words = system::fix_korean_particles(fmt::format(
        "{}을(를) '{}'에 병합한 직후 병합된 트리 검증({})이 실패해 병합 커밋을 되돌렸습니다. 이 폴더에서 git merge "
        "{}로 최신 트리를 받아 아래 오류를 고치고 검증한 뒤 mission_finish를 다시 불러 주세요. id에는 {}을(를) "
        "넣으세요.",
        label, base_branch, kScript, base_branch, mission));
  } else {
    words = fmt::format(
        "After merging {} into '{}', the merged-tree check ({}) failed, so the merge commit was rolled back. Run git "
        "merge {} in this folder, fix the error below, verify, and call mission_finish again with {} as id.",
        label, base_branch, kScript, base_branch, mission);
  }
  // The error goes below the instructions in either language, trimmed of its surrounding blank
  // space.
  return words + "\n" + git::trim_text(error);
}

}  // namespace bm::merge
