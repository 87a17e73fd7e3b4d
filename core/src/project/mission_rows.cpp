/*
 * Builds the sidebar's mission rows and turns them into JSON. merge_queue_places first numbers the
 * missions waiting to merge; its result is then passed to mission_row, which combines it with the
 * stored record, the worktree list and the idle notes. mission_row_to_json writes the finished row
 * without looking anything up again. Values from the record's extra keys are type-checked before
 * use, so an entry of the wrong type is treated as absent.
 */
#include "project/mission_rows.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <map>
#include <optional>

#include "git/output.h"
#include "git/submodules.h"
#include "hub/wait_reason.h"
#include "project/mission_entry_view.h"
#include "project/record_times.h"

namespace bm::project {
namespace {

const Json* extra_text(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  return value && value->is_string() ? value : nullptr;
}

// Empty text counts as absent, which lets a caller's fallback apply: an empty displayTitle makes
// mission_row show the plain title.
std::optional<std::string> non_empty_text(const hub::Mission& m, std::string_view key) {
  const Json* value = extra_text(m, key);
  if (!value || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> workflow_run_of(const hub::Mission& m) {
  const Json* value = extra_text(m, "workflowRun");
  if (!value) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be digits that fit 64 bits: "12" gives 12, while "12a" stops early at the
  // letter and gives none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::string> shown_directory(const std::optional<std::string>& directory,
                                           const std::vector<git::WorktreeEntry>& worktrees) {
  if (!directory) return std::nullopt;
  // An empty directory is passed on as empty, so it is neither matched against the worktrees nor
  // made canonical.
  if (directory->empty()) return std::string();
  for (const auto& entry : worktrees)
    if (git::paths_match(entry.path, *directory)) return entry.path;
  return git::canonical_path_string(*directory);
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

MergePlaces merge_queue_places(const MissionListing& missions) {
  struct Queued {
    double at;
    std::uint64_t id;
  };
  std::map<std::string, std::vector<Queued>> groups;
  if (missions) {
    for (const auto& summary : *missions) {
      MissionEntryView view = mission_entry_view(*summary);
      if (!waits_to_merge(view)) continue;
      // Missing base values count as empty text, so missions lacking both share one queue.
      std::string group = fmt::format("{}|{}", view.base_directory.value_or(""), view.base_branch.value_or(""));
      // A mission with neither a lined time nor a usable updated time gets 0 and so sorts ahead of
      // those with positive times.
      double at = view.lined ? *view.lined : view.updated.value_or(0);
      groups[group].push_back({at, view.id});
    }
  }
  MergePlaces places;
  for (auto& [group, queued] : groups) {
    // The id breaks ties so that places do not depend on listing order: (50, id 7), (50, id 3) and
    // (20, id 9) come out as 9, 3, 7.
    std::stable_sort(queued.begin(), queued.end(),
                     [](const Queued& a, const Queued& b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
    // Numbering restarts in each group, so missions with different bases can both have place 1.
    for (std::size_t n = 0; n < queued.size(); ++n) places[queued[n].id] = n + 1;
  }
  return places;
}

MissionRow mission_row(const std::filesystem::path& hub_folder, const hub::Mission& m,
                       const MissionListing& missions, const MergePlaces& places, const IdlePrompt& idle,
                       const std::vector<git::WorktreeEntry>& worktrees) {
  MissionRow row;
  row.id = static_cast<std::uint64_t>(m.id);
  row.title = non_empty_text(m, "displayTitle").value_or(m.title);
  row.phase = mission_phase(m);
  // A mission that is not waiting to merge is missing from the map and keeps an empty place.
  if (auto it = places.find(row.id); it != places.end()) row.place = it->second;
  row.directory = shown_directory(m.directory, worktrees);
  row.branch = m.branch;
  row.base_branch = m.base_branch;
  row.agent = m.agent;
  row.stuck = m.stuck.value_or(false);
  row.blocked = m.blocked.has_value();
  row.queued = m.queued.value_or(false);
  row.finished = m.finished.value_or(false);
  // A mission without criteria counts as a draft whatever its status.
  row.drafting = m.status == "planning" || m.criteria.empty();
  row.progress = progress_note(m);
  if (auto stage = mission_stage(hub_folder, m, missions, places)) {
    row.stage = std::move(stage->text);
    row.stage_base = std::move(stage->base);
    row.stage_since = stage->since;
  }
  row.resting = idle.notes.contains(row.id);
  if (auto wait = hub::mission_memory_wait(m)) {
    row.wait = std::move(wait->code);
    // An empty reason stays absent, so the row then carries the wait code without a waitReason
    // key.
    if (!wait->text.empty()) row.wait_reason = std::move(wait->text);
    row.wait_detail = std::move(wait->detail);
  }
  row.hook_problem = non_empty_text(m, "hookProblem");
  if (const Json* docs = m.extra.find("docs"); docs && docs->is_array())
    for (const auto& doc : *docs)
      if (doc.is_string()) row.docs.push_back(doc.get<std::string>());
  row.workflow = workflow_run_of(m);
  row.updated = window_millis(m.updated);
  return row;
}

Json mission_row_to_json(const MissionRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["title"] = row.title;
  out["phase"] = mission_phase_text(row.phase);
  // Absent values are sent in two ways that readers must both handle: place, directory, branch,
  // baseBranch and agent become null, while the optional keys from stageBase to workflow are left
  // out.
  out["place"] = row.place ? Json(*row.place) : Json(nullptr);
  out["directory"] = optional_json(row.directory);
  out["branch"] = optional_json(row.branch);
  out["baseBranch"] = optional_json(row.base_branch);
  out["agent"] = optional_json(row.agent);
  out["stuck"] = row.stuck;
  out["blocked"] = row.blocked;
  out["queued"] = row.queued;
  out["finished"] = row.finished;
  out["drafting"] = row.drafting;
  out["progress"] = row.progress;
  out["stage"] = row.stage;
  if (row.stage_base) out["stageBase"] = *row.stage_base;
  if (row.stage_since) out["stageSince"] = *row.stage_since;
  if (row.resting) out["resting"] = true;
  if (row.wait) out["wait"] = *row.wait;
  if (row.wait_reason) out["waitReason"] = *row.wait_reason;
  if (row.wait_detail) out["waitDetail"] = system::wait_detail_to_json(*row.wait_detail);
  if (row.hook_problem) out["hookProblem"] = *row.hook_problem;
  if (!row.docs.empty()) out["docs"] = row.docs;
  if (row.workflow) out["workflow"] = *row.workflow;
  out["updated"] = row.updated;
  return out;
}

}  // namespace bm::project
