/*
 * Turns the finished missions of a hub into a scorecard of six goals and writes that scorecard as
 * JSON. Each mission's status and keys become a sample, or nothing when the status is not a final
 * one; the samples are then counted and averaged in one pass, and each average or rate is set
 * against a target from the project's goals file or a built-in default. A value that is missing or
 * of the wrong type stays unknown from the sample through to a JSON null, so it is not mistaken
 * for a measured zero. No state is kept between calls, and the caller supplies the current time.
 */
#include "project/work_scorecard.h"

#include <cmath>

#include "hub/mission_listing.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// Seven days in seconds, used both as the window in which a reopening counts and as the time a
// completed task stays under observation.
constexpr std::uint64_t kWeek = 604800;

// The pointer leads into `keys` and is valid only while that object lives unchanged. A value that
// is not an object gives null, the same as a missing key.
const Json* key_of(const Json& keys, const char* name) {
  if (!keys.is_object()) return nullptr;
  auto it = keys.find(name);
  return it == keys.end() ? nullptr : &*it;
}

// Accepts integers and fractions alike; a number written as a string counts as absent.
std::optional<double> number_of(const Json& keys, const char* name) {
  const Json* value = key_of(keys, name);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Only a JSON `true` counts: a missing key, 1 or "true" all give false.
bool true_of(const Json& keys, const char* name) {
  const Json* value = key_of(keys, name);
  return value && value->is_boolean() && value->get<bool>();
}

// A whole number of seconds; a negative one counts as 0.
std::optional<std::uint64_t> seconds_of(const Json& keys, const char* name) {
  auto value = number_of(keys, name);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // Negative values are caught before the cast because a negative double has no valid unsigned
  // conversion. The cast then drops the fraction, so 12.9 becomes 12.
  if (*value <= 0) return 0;
  return static_cast<std::uint64_t>(*value);
}

// Stricter than `seconds_of`: a negative value gives none instead of 0, and a number stored as
// floating point, such as 2.0, gives none too.
std::optional<std::uint64_t> non_negative_integer(const Json& keys, const char* name) {
  const Json* value = key_of(keys, name);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value can be held as a signed integer and still be non-negative, for instance when it was
  // set from an int in code, so the sign is checked before the conversion.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// Empty input gives none, which avoids a division by zero and later shows the goal as
// unmeasurable.
std::optional<double> mean(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace

// The status decides whether there is a sample at all, and its case does not matter. A word
// outside the three groups gives none, so a mission still under way enters neither the counts nor
// the rates.
std::optional<WorkSample> mission_sample(std::string_view status, const Json& keys) {
  std::string word = system::to_lower(status);
  WorkSample sample;
  if (word == "done" || word == "merged" || word == "published") sample.outcome = SampleOutcome::Completed;
  else if (word == "failed") sample.outcome = SampleOutcome::Failed;
  else if (word == "aborted" || word == "cancelled" || word == "dismissed") sample.outcome = SampleOutcome::Aborted;
  else return std::nullopt;
  sample.updated = seconds_of(keys, "updated");
  auto created = number_of(keys, "created");
  auto updated = number_of(keys, "updated");
  // The duration uses the unrounded times and needs both of them in order: created 100 and updated
  // 400.5 give 300.5. If created is later than updated the duration stays unknown, which keeps
  // negative values out of the mean.
  if (created && updated && *created <= *updated) sample.duration = *updated - *created;
  sample.reopened_at = non_negative_integer(keys, "reopenedAt");
  auto attempts = non_negative_integer(keys, "attempts");
  // A missing or invalid count is treated like a single attempt.
  sample.several_attempts = attempts && *attempts > 1;
  sample.user_edited = true_of(keys, "userEdited");
  sample.memory_mb = number_of(keys, "memoryMb");
  sample.token_cost_usd = number_of(keys, "tokenCostUsd");
  sample.first_task = true_of(keys, "isFirstTask");
  // For any other task `first_task_success` stays empty, which keeps it out of the first task
  // rate. A first task that completed on its second attempt counts as a failure here.
  if (sample.first_task)
    sample.first_task_success = sample.outcome == SampleOutcome::Completed && !sample.several_attempts;
  // Absent and false differ: false enters the recurrence rate as a known good case, absent does
  // not enter it.
  if (const Json* recurred = key_of(keys, "bugRecurred"); recurred && recurred->is_boolean())
    sample.bug_recurred = recurred->get<bool>();
  return sample;
}

std::vector<WorkSample> collect_mission_samples(const fs::path& hub_folder) {
  std::vector<WorkSample> out;
  for (const auto& mission : hub::load_hub_missions(hub_folder))
    if (auto sample = mission_sample(mission.status, mission.keys)) out.push_back(std::move(*sample));
  return out;
}

// One bad part rejects the whole text: a repeated key, a root that is not an object, or a known
// key with a value that is neither number nor null. Keys outside the table are ignored, and a null
// leaves its target unset just as a missing key does.
std::optional<ProjectGoalConfig> parse_project_goals(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed || !duplicates.empty() || !parsed->is_object()) return std::nullopt;
  ProjectGoalConfig config;
  struct Slot {
    const char* key;
    std::optional<double> ProjectGoalConfig::*field;
  };
  static constexpr Slot kSlots[] = {
      {"oneShotCompletionRate", &ProjectGoalConfig::one_shot_completion_rate},
      {"maxRequestToMergeSecs", &ProjectGoalConfig::max_request_to_merge_secs},
      {"maxMemoryMb", &ProjectGoalConfig::max_memory_mb},
      {"maxBugRecurrenceRate", &ProjectGoalConfig::max_bug_recurrence_rate},
      {"maxTokenCostUsd", &ProjectGoalConfig::max_token_cost_usd},
      {"firstTaskSuccessRate", &ProjectGoalConfig::first_task_success_rate},
  };
  for (const Slot& slot : kSlots) {
    auto it = parsed->find(slot.key);
    if (it == parsed->end() || it->is_null()) continue;
    if (!it->is_number()) return std::nullopt;
    // The table holds pointers to members, so a new target needs a field and a row here but no
    // further parsing code.
    config.*slot.field = it->get<double>();
  }
  return config;
}

std::optional<ProjectGoalConfig> read_project_goals(const fs::path& project_folder) {
  auto text = system::posix::read_file(project_folder / ".brindlemor" / "goals.json");
  if (!text || !system::is_valid_utf8(*text)) return std::nullopt;
  return parse_project_goals(*text);
}

// The gap is the distance still to go, whichever direction is better, so zero or less means met.
// With a target of 900 and lower being better, a current value of 1000 gives a gap of 100 and is
// not met, while 900 gives 0 and is met. Without a current value, `current`, `gap` and `met` all
// stay empty.
GoalProgress goal_progress(std::string id, std::string label, bool has_current, double current, double target,
                           bool higher_is_better, std::string status, std::string target_source) {
  GoalProgress goal;
  goal.id = std::move(id);
  goal.label = std::move(label);
  goal.target = target;
  goal.higher_is_better = higher_is_better;
  goal.status = std::move(status);
  goal.target_source = std::move(target_source);
  if (has_current) {
    goal.current = current;
    goal.gap = higher_is_better ? target - current : current - target;
    goal.met = *goal.gap <= 0;
  }
  return goal;
}

// `now` must count from the same epoch as the samples' times, since the two are subtracted.
WorkScorecard build_work_scorecard(const std::vector<WorkSample>& samples, std::uint64_t now,
                                   const std::optional<ProjectGoalConfig>& goals) {
  WorkScorecard card;
  card.total_tasks = samples.size();
  card.measurable_tasks = samples.size();
  std::vector<double> durations, memory, cost;
  std::uint64_t bug_known = 0, bug_recurred = 0, first_known = 0, first_succeeded = 0;
  for (const WorkSample& s : samples) {
    bool completed = s.outcome == SampleOutcome::Completed;
    if (!completed) ++card.failed_or_aborted_count;
    // The order of the tests matters: the times are unsigned, so subtracting before knowing that
    // the reopening came later could wrap to a huge number. A reopening exactly seven days after
    // the update still counts.
    bool reopened = s.updated && s.reopened_at && *s.reopened_at >= *s.updated && *s.reopened_at - *s.updated <= kWeek;
    if (reopened) ++card.reopened_within_7d_count;
    if (completed && s.updated && !reopened) {
      // An update time ahead of `now` gives age 0 instead of wrapping, so such a task counts as
      // being observed.
      std::uint64_t age = now > *s.updated ? now - *s.updated : 0;
      if (age < kWeek) ++card.observing_count;
    }
    if (completed && !s.several_attempts && !reopened && !s.user_edited) ++card.one_shot_successes;
    // Durations, memory and cost are averaged over every sample that has them, failed and aborted
    // ones included.
    if (s.duration) durations.push_back(*s.duration);
    if (s.memory_mb) memory.push_back(*s.memory_mb);
    if (s.token_cost_usd) cost.push_back(*s.token_cost_usd);
    if (s.bug_recurred) {
      ++bug_known;
      if (*s.bug_recurred) ++bug_recurred;
    }
    if (s.first_task && s.first_task_success) {
      ++first_known;
      if (*s.first_task_success) ++first_succeeded;
    }
  }
  // Failed and aborted tasks stay in the denominator: three one-shot successes among four samples
  // give 0.75.
  if (card.measurable_tasks > 0)
    card.one_shot_completion_rate = double(card.one_shot_successes) / double(card.measurable_tasks);

  const ProjectGoalConfig none;
  const ProjectGoalConfig& set = goals ? *goals : none;
  auto add = [&](const char* id, const char* label, std::optional<double> current, std::optional<double> file_target,
                 double fallback, bool higher, bool one_shot) {
    // Having no value takes precedence: with no samples both counts are 0 and equal, yet the
    // status is "unmeasurable". The one-shot goal is "observing" only while every sample is a
    // completed task less than a week old; one older or failed sample makes it "measured".
    std::string status = "measured";
    if (!current) status = "unmeasurable";
    else if (one_shot && card.observing_count == card.measurable_tasks) status = "observing";
    // The 0 passed for a missing current value is never stored, because `goal_progress` ignores it
    // when told there is none.
    card.goals.push_back(goal_progress(id, label, current.has_value(), current.value_or(0), file_target.value_or(fallback),
                                       higher, status, file_target ? "project_config" : "default"));
  };
  // The order of these calls is the order of the goals in the card and in its JSON.
  add("one_shot_completion_rate", "One-shot autonomous completion", card.one_shot_completion_rate,
      set.one_shot_completion_rate, 0.85, true, true);
  add("request_to_merge_secs", "Request to merge time (s)", mean(durations), set.max_request_to_merge_secs, 900, false,
      false);
  add("memory_mb", "Desktop memory (MB)", mean(memory), set.max_memory_mb, 512, false, false);
  // The denominator is the samples whose recurrence is known, not all of them: one recurrence
  // among 20 known gives 0.05, which just meets the default.
  add("bug_recurrence_rate", "Bug recurrence rate",
      bug_known ? std::optional<double>(double(bug_recurred) / double(bug_known)) : std::nullopt,
      set.max_bug_recurrence_rate, 0.05, false, false);
  add("token_cost_per_task_usd", "Token cost per task (USD)", mean(cost), set.max_token_cost_usd, 1.5, false, false);
  add("first_task_success_rate", "First task success rate",
      first_known ? std::optional<double>(double(first_succeeded) / double(first_known)) : std::nullopt,
      set.first_task_success_rate, 0.9, true, false);
  return card;
}

namespace {
// JSON has no NaN or infinity, so these become null like an unknown value.
Json optional_number(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}
}  // namespace

// `met` has three states in the output: true, false, or null when nothing was measured.
Json to_json(const GoalProgress& goal) {
  Json out = Json::object();
  out["id"] = goal.id;
  out["label"] = goal.label;
  out["current"] = optional_number(goal.current);
  out["target"] = std::isfinite(goal.target) ? Json(goal.target) : Json(nullptr);
  out["gap"] = optional_number(goal.gap);
  out["higherIsBetter"] = goal.higher_is_better;
  out["met"] = goal.met ? Json(*goal.met) : Json(nullptr);
  out["status"] = goal.status;
  out["targetSource"] = goal.target_source;
  out["evidenceSource"] = goal.evidence_source;
  return out;
}

// The goals array is present even when the card holds no goals.
Json to_json(const WorkScorecard& card) {
  Json out = Json::object();
  out["totalTasks"] = card.total_tasks;
  out["measurableTasks"] = card.measurable_tasks;
  out["oneShotSuccesses"] = card.one_shot_successes;
  out["oneShotCompletionRate"] = optional_number(card.one_shot_completion_rate);
  out["failedOrAbortedCount"] = card.failed_or_aborted_count;
  out["reopenedWithin7dCount"] = card.reopened_within_7d_count;
  out["observingCount"] = card.observing_count;
  out["unmeasurableCount"] = card.unmeasurable_count;
  out["evidenceSource"] = card.evidence_source;
  out["goals"] = Json::array();
  for (const auto& goal : card.goals) out["goals"].push_back(to_json(goal));
  return out;
}

}  // namespace bm::project
