/*
 * Turns the last proposal of a finished run into a ticket on the project's hub board. The run must
 * have succeeded and its workflow must have suggestions on. The waiting suggestions are then
 * counted, and the one this workflow left earlier is rewritten in place, or a new one is made
 * while there is room. The issue's extra key `fromWorkflow` ties a ticket to its workflow from one
 * run to the next. The ticket is written first and the run after it, so the run names a ticket
 * that is already stored.
 */
#include "workflow/follow_up.h"

#include <fmt/format.h>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::workflow {
namespace fs = std::filesystem;

namespace {

bool suggestion_label(std::string_view label) {
  return system::to_lower_ascii(label) == "suggested" || label == "추천";
}

bool waiting_suggestion(const hub::Issue& issue) {
  if (issue.status != "todo" || !issue.labels) return false;
  for (const auto& label : *issue.labels)
    if (suggestion_label(label)) return true;
  return false;
}

// A ticket whose `fromWorkflow` is absent or not an integer belongs to no workflow: it still fills
// a waiting place but is not rewritten.
bool left_by(const hub::Issue& issue, std::int64_t workflow) {
  const Json* from = issue.extra.find("fromWorkflow");
  return from && from->is_number_integer() && from->get<std::int64_t>() == workflow;
}

}  // namespace

// Two levels up and down again: <data>/<folder>/<project> leads to <data>/hub/<project>. The
// error_code overload makes a path that cannot be examined count as no hub instead of throwing.
std::optional<fs::path> hub_dir_for_project_path(const fs::path& workflows_dir) {
  const std::string project = workflows_dir.filename().string();
  if (project.empty() || !hub::is_project_key(project)) return std::nullopt;
  fs::path hub = workflows_dir.parent_path().parent_path() / "hub" / project;
  std::error_code error;
  if (!fs::is_directory(hub, error)) return std::nullopt;
  return hub;
}

void file_follow_up_suggestion(const RunContext& context, const Workflow& workflow, Run& run,
                               const NextSuggestion& suggestion, const RunObserver& observer) {
  const std::string name = fmt::format("run {} of workflow {}", run.id, workflow.id);
  auto log = [](const std::string& line) { system::log_line("issue", line); };
  if (workflow.suggests != true) {
    log(fmt::format("no suggestion after {}: suggestions are off for it", name));
    return;
  }
  if (run.stopped || !run_succeeded(run)) {
    log(fmt::format("no suggestion after {}: it {}", name, run.stopped ? "was stopped" : "failed"));
    return;
  }
  auto hub = hub_dir_for_project_path(context.workflows_dir);
  if (!hub) return;
  const bool korean = system::ui_is_korean();
  const std::string lead =
      run.source == "routine"
          ? fmt::format(fmt::runtime(korean ? "루틴이 돌린 workflow '{}' 뒤에 추천된 작업입니다."
                                            : "Suggested after the routine's run of workflow '{}'."),
                        workflow.name)
          : fmt::format(fmt::runtime(korean ? "workflow '{}' 실행 뒤에 추천된 작업입니다."
                                            : "Suggested after a run of workflow '{}'."),
                        workflow.name);
  // The lead is part of the body compared below, so a renamed workflow, another source or another
  // interface language is enough to rewrite a ticket whose proposal is the same.
  const std::string body = suggestion.body.empty() ? lead : fmt::format("{}\n\n{}", suggestion.body, lead);

  // `waiting` counts the suggestions of all workflows, while `own` keeps the first one this
  // workflow left.
  std::size_t waiting = 0;
  std::optional<std::int64_t> own;
  for (const auto& issue : hub::read_issue_records(*hub)) {
    if (!waiting_suggestion(issue)) continue;
    ++waiting;
    if (!own && left_by(issue, workflow.id)) own = issue.id;
  }

  std::optional<hub::Issue> noted;
  // Read again by number, because the listing may be out of date; when nothing comes back, the
  // code goes on as if the workflow had left no ticket.
  std::optional<hub::Issue> existing = own ? hub::read_hub_issue(*hub, *own) : std::nullopt;
  if (existing) {
    if (existing->title == suggestion.title && existing->body == body) {
      log(fmt::format("#{} suggestion of workflow {} kept: {} recommended the same", existing->id, workflow.id, name));
      noted = *existing;
    } else {
      // The ticket keeps its number and labels, and no limit is checked because the number of
      // waiting tickets stays the same.
      existing->title = suggestion.title;
      existing->body = body;
      existing->updated = run_clock_now();
      auto written = hub::write_issue(*hub, *existing);
      if (!written) {
        log(fmt::format("could not rewrite suggestion after {}: {}", name, written.error()));
        return;
      }
      log(fmt::format("#{} suggestion of workflow {} rewritten after {}", written->id, workflow.id, name));
      noted = *written;
    }
  } else if (waiting < kMaxWaitingSuggestions) {
    auto created = hub::create_issue(*hub, suggestion.title, body, "Brindlemor workflow");
    if (!created) {
      log(fmt::format("could not leave a suggestion after {}: {}", name, created.error()));
      return;
    }
    // Both marks are needed for a later run to find this ticket: waiting_suggestion looks for the
    // label and left_by for the workflow's number. They are set on the created issue, hence the
    // second write.
    created->labels = std::vector<std::string>{korean ? "추천" : "Suggested"};
    created->extra.set("fromWorkflow", workflow.id);
    auto written = hub::write_issue(*hub, *created);
    if (!written) {
      log(fmt::format("could not save suggestion after {}: {}", name, written.error()));
      return;
    }
    log(fmt::format("#{} suggested after {}", written->id, name));
    noted = *written;
  } else {
    log(fmt::format("no suggestion after {}: {} suggestions already wait in to do (at most {})", name, waiting,
                    kMaxWaitingSuggestions));
    return;
  }

  // Each branch that gets here has set `noted`; the others have returned.
  run.extra.set("ticket", Json::object({{"id", noted->id}, {"title", noted->title}}));
  if (auto saved = save_run(context.workflows_dir, run); !saved) {
    system::log_line("workflow", fmt::format("run {} of {}: could not note its suggested ticket #{}: {}", run.id,
                                             run_label(workflow, context.workflows_dir), noted->id, saved.error()));
    return;
  }
  // Told only after the save, so the observer does not hear of a ticket number the stored run
  // lacks.
  if (observer) observer(run);
}

}  // namespace bm::workflow
