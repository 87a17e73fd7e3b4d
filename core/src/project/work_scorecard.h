/*
 * Holds the data that passes from finished missions to a project's scorecard: a sample for each
 * mission, the project's own targets, the progress on each goal and the card that gathers them.
 * Samples and targets are read separately and meet in `build_work_scorecard`, whose result
 * `to_json` turns into output. Optional fields mean "not known" throughout, and that is kept apart
 * from zero and false.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::project {

// Targets a project sets in `.brindlemor/goals.json`; an unset one takes the default.
struct ProjectGoalConfig {
  // A floor given as a fraction, so 0.85 asks for 85 of 100 tasks; the `max` fields below are
  // ceilings, and a value equal to its target meets it.
  std::optional<double> one_shot_completion_rate;
  std::optional<double> max_request_to_merge_secs;
  std::optional<double> max_memory_mb;
  std::optional<double> max_bug_recurrence_rate;
  std::optional<double> max_token_cost_usd;
  std::optional<double> first_task_success_rate;
  bool operator==(const ProjectGoalConfig&) const = default;
};

// Failed and Aborted are counted together in the card; the one-shot rate needs Completed.
enum class SampleOutcome { Completed, Failed, Aborted };

// One finished mission; times are seconds since 2001-01-01 UTC.
struct WorkSample {
  SampleOutcome outcome = SampleOutcome::Completed;
  std::optional<std::uint64_t> updated;
  // In seconds, from creation to last update; empty when either time is missing or they are out of
  // order.
  std::optional<double> duration;
  std::optional<std::uint64_t> reopened_at;
  bool several_attempts = false;
  bool user_edited = false;
  std::optional<double> memory_mb;
  std::optional<double> token_cost_usd;
  bool first_task = false;
  // Set only when `first_task` is true; success also requires that there were not several
  // attempts.
  std::optional<bool> first_task_success;
  // Empty when the mission does not say, which leaves it out of the recurrence rate.
  std::optional<bool> bug_recurred;
};

struct GoalProgress {
  std::string id;
  std::string label;
  std::optional<double> current;
  double target = 0;
  // What is still missing to the target, in the goal's own unit; negative when the target is
  // exceeded.
  std::optional<double> gap;
  bool higher_is_better = false;
  std::optional<bool> met;
  std::string status;         // "measured", "observing" or "unmeasurable"
  std::string target_source;  // "project_config" or "default"
  std::string evidence_source = "measured";
};

// The task counts overlap, so they need not add up to the total: a failed task reopened within the
// week is in two of them.
struct WorkScorecard {
  std::uint64_t total_tasks = 0;
  std::uint64_t measurable_tasks = 0;
  std::uint64_t one_shot_successes = 0;
  std::optional<double> one_shot_completion_rate;
  std::uint64_t failed_or_aborted_count = 0;
  std::uint64_t reopened_within_7d_count = 0;
  // Completed tasks less than seven days past their update and not reopened, whose result may
  // still change.
  std::uint64_t observing_count = 0;
  std::uint64_t unmeasurable_count = 0;
  std::string evidence_source = "measured";
  std::vector<GoalProgress> goals;
};

// The finished missions of one hub (done, merged, published, failed, aborted, ...).
std::vector<WorkSample> collect_mission_samples(const std::filesystem::path& hub_folder);
// None for a status that is not final.
std::optional<WorkSample> mission_sample(std::string_view status, const Json& keys);
// None for a missing, unreadable or invalid file.
std::optional<ProjectGoalConfig> read_project_goals(const std::filesystem::path& project_folder);
// None when any part is invalid, so a file's targets are taken together or not at all.
std::optional<ProjectGoalConfig> parse_project_goals(std::string_view text);
// `now` is in seconds since 2001-01-01 UTC, like the sample times.
WorkScorecard build_work_scorecard(const std::vector<WorkSample>& samples, std::uint64_t now,
                                   const std::optional<ProjectGoalConfig>& goals);
GoalProgress goal_progress(std::string id, std::string label, bool has_current, double current, double target,
                           bool higher_is_better, std::string status, std::string target_source);

Json to_json(const GoalProgress& goal);
Json to_json(const WorkScorecard& scorecard);

}  // namespace bm::project
