/*
 * Records an occurrence of a workflow that was held back by earlier work, and words the reason.
 * record_skipped_run builds a run that is already closed, stores skipped_previous_value in it,
 * prunes old runs, then announces and logs the skip. The wording rests on the lock state and open
 * missions in WorkflowMissions, with the hub folder, when there is one, supplying ticket keys and
 * mission records. Whether to skip at all is decided by the caller: record_skipped_run does not
 * ask previous_work_unfinished.
 */
#include "workflow/previous_work.h"

#include <fmt/format.h>
#include <optional>

#include "hub/app_events.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::workflow {

namespace fs = std::filesystem;

namespace {

// One label for each mission, in the same order; "#12" stands in for mission 12 when there is no
// hub or no ticket key.
std::vector<std::string> ticket_labels(const WorkflowMissions& work, const std::optional<fs::path>& hub) {
  std::vector<std::string> labels;
  for (std::int64_t id : work.missions) {
    std::optional<std::string> key;
    if (hub) key = hub::issue_ticket_key(*hub, id);
    labels.push_back(key.value_or(fmt::format("#{}", id)));
  }
  return labels;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

}  // namespace

bool previous_work_unfinished(const WorkflowMissions& work) {
  return work.lock_holder_alive || !work.missions.empty();
}

// With run 14 alive and missions 3 and 5 open this gives "run #14 still running, 2 unmerged
// mission(s) (#3, #5)". It stays English whatever the interface language, unlike
// previous_work_note.
std::string describe_previous_work(const WorkflowMissions& work) {
  std::vector<std::string> parts;
  if (work.lock_holder_alive)
    parts.push_back(work.running_run ? fmt::format("run #{} still running", *work.running_run)
                                     : std::string("previous run still running"));
  if (!work.missions.empty()) {
    std::vector<std::string> ids;
    for (std::int64_t id : work.missions) ids.push_back(fmt::format("#{}", id));
    parts.push_back(fmt::format("{} unmerged mission(s) ({})", work.missions.size(), joined(ids)));
  }
  return parts.empty() ? std::string("none") : joined(parts);
}

bool previous_work_needs_assist(const WorkflowMissions& work, const std::optional<fs::path>& hub) {
  if (work.missions.empty()) return false;
  // Without a hub no mission can be looked up, which is treated like a mission that cannot be
  // read: help is needed.
  if (!hub) return true;
  for (std::int64_t id : work.missions) {
    auto m = hub::read_mission_file(*hub, id);
    if (!m) return true;
    // Looked at before the status, so an aborted mission needs help even while it is "waiting".
    // Only a boolean true counts as aborted.
    const Json* aborted = m->extra.find("aborted");
    if (aborted && aborted->is_boolean() && aborted->get<bool>()) return true;
    // A waiting mission settles nothing for the others; the answer is false only after every
    // mission has passed.
    if (m->status == "waiting") continue;
    if (!m->blocked) return true;
  }
  return false;
}

std::string previous_work_note(const WorkflowMissions& work, const std::optional<fs::path>& hub, bool assist) {
  const bool ko = system::ui_is_korean();
  // `assist` alone does not change the sentence: help is mentioned only when the missions also
  // need it.
  const bool assisted = assist && previous_work_needs_assist(work, hub);
  const std::string labels = joined(ticket_labels(work, hub));
  auto pick = [&](std::string_view english, std::string_view korean) {
    // The sentence is picked while running, so fmt::runtime is needed in place of fmt's
    // compile-time check; both languages must keep exactly one placeholder for the labels.
    return fmt::format(fmt::runtime(ko ? korean : english), labels);
  };
  // The cases are told apart in order: a live run alone, a live run with missions, neither, and at
  // the end missions alone. A new case has to be placed with that order in mind.
  if (work.lock_holder_alive && work.missions.empty()) {
    if (work.running_run)
      return fmt::format(fmt::runtime(ko ? "이전 실행(#{})이 아직 진행 중이어서 이번 회차를 건너뛰었습니다."
                                         : "Skipped this occurrence because previous run #{} is still running."),
                         *work.running_run);
    return ko ? "이전 실행이 아직 진행 중이어서 이번 회차를 건너뛰었습니다."
              : "Skipped this occurrence because a previous run is still running.";
  }
  if (work.lock_holder_alive)
    return assisted ? pick("Skipped this occurrence and assisted unfinished previous run and work ({}).",
                           "이전 실행과 작업({})이 아직 끝나지 않아 마무리를 돕고 이번 회차를 건너뛰었습니다.")
                    : pick("Skipped this occurrence because a previous run and work ({}) are still unfinished.",
                           "이전 실행과 작업({})이 아직 끝나지 않아 이번 회차를 건너뛰었습니다.");
  // Reached when there is neither a live run nor a mission, so there are no labels to name.
  if (work.missions.empty())
    return ko ? "이전 작업이 아직 끝나지 않아 이번 회차를 건너뛰었습니다."
              : "Skipped this occurrence because previous work is still unfinished.";
  return assisted ? pick("Skipped this occurrence and assisted unfinished previous work ({}).",
                         "이전 회차 작업({})이 아직 끝나지 않아 마무리를 돕고 이번 회차를 건너뛰었습니다.")
                  : pick("Skipped this occurrence because previous work ({}) is still unfinished.",
                         "이전 회차 작업({})이 아직 끝나지 않아 이번 회차를 건너뛰었습니다.");
}

Json skipped_previous_value(const WorkflowMissions& work, const std::optional<fs::path>& hub, bool assist) {
  Json value = Json::object();
  value["running"] = work.lock_holder_alive;
  // Left out when the number is unknown, so a reader may find `running` true without `activeRun`.
  if (work.running_run) value["activeRun"] = *work.running_run;
  value["missions"] = work.missions;
  value["tickets"] = ticket_labels(work, hub);
  value["assisted"] = assist && previous_work_needs_assist(work, hub);
  // Stored as finished text, so it keeps the interface language of the moment of the skip.
  value["note"] = previous_work_note(work, hub, assist);
  return value;
}

std::expected<Run, std::string> record_skipped_run(const fs::path& data, std::string_view hub_name,
                                                   const fs::path& workflows_dir, double now_2001,
                                                   const Workflow& workflow, std::string_view source,
                                                   const WorkflowMissions& work, bool assist) {
  std::optional<fs::path> hub;
  std::error_code ec;
  // An empty name would join to the hub root itself, which may well exist, so it is ruled out
  // before the folder counts as a hub.
  if (fs::path folder = hub::hub_root(data) / std::string(hub_name); !hub_name.empty() && fs::is_directory(folder, ec))
    hub = folder;
  Run run;
  run.id = next_run_number(workflows_dir, workflow.id);
  run.workflow = workflow.id;
  run.source = std::string(source);
  // Start and end are the same moment, so the run is closed from the start and lasts no time.
  run.started = now_2001;
  run.ended = now_2001;
  run.extra.set("skippedPrevious", skipped_previous_value(work, hub, assist));
  // Each step is copied into the run, so the record shows the steps as they were at the skip.
  for (const auto& step : workflow.steps) {
    StepResult result;
    result.step = step;
    result.state = "skipped";
    run.steps.push_back(std::move(result));
  }
  // Saved before anything is announced, so the event names a run that is on disk. A failed save or
  // prune returns before the event and the log line.
  if (auto saved = save_run(workflows_dir, run); !saved) return std::unexpected(saved.error());
  if (auto pruned = prune_old_runs(workflows_dir, workflow.id); !pruned) return std::unexpected(pruned.error());
  const std::string described = describe_previous_work(work);
  if (hub)
    hub::emit_app_event(*hub, "workflow.skipped",
                        fmt::format("workflow '{}' run {} skipped ({}): {}", workflow.name, run.id, source, described),
                        fmt::format("run:{}/{}", workflow.id, run.id));
  system::log_line("routine", fmt::format("workflow {} in {} skipped ({}, run {}): previous work still unfinished ({})",
                                          workflow.id, hub_name, source, run.id, described));
  return run;
}

}  // namespace bm::workflow
