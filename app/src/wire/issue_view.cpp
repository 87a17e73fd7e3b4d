/*
 * Builds the window's card for an issue and writes it as compact JSON. A card comes either from a
 * full stored issue or from a listing summary, and the two builders run the same helpers for time,
 * owner, suggested label and due day. The full view is the card plus the body. The JSON step then
 * drops what is empty, zero or false; progress and resting are left at their defaults by the
 * builders, so a caller that wants them sent sets them before that step.
 */
#include "wire/issue_view.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include "project/suggested_column.h"
#include "system/json_writer.h"
#include "system/text.h"

namespace bm::app::wire {
namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC, added to a hub time to get a Unix time.
constexpr double kUnixFrom2001 = 978307200.0;

const Json* extra_key(const hub::Issue& issue, std::string_view key) { return issue.extra.find(key); }

// A value of another type counts as missing, so a number stored under a text key is not sent.
std::optional<std::string> extra_text(const hub::Issue& issue, std::string_view key) {
  const Json* value = extra_key(issue, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool extra_true(const hub::Issue& issue, std::string_view key) {
  const Json* value = extra_key(issue, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The due day as the user's calendar shows it: a stored time becomes its local date.
std::optional<std::string> due_text(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) {
    double seconds = value->get<double>() + kUnixFrom2001;
    if (!std::isfinite(seconds)) return std::nullopt;
    // Rounding down rather than cutting off matters before 1970: -0.5 becomes -1, where a plain
    // cast would give 0.
    std::time_t at = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
    // The day follows the local time zone: a stored 0 is midnight UTC on 2001-01-01 and reads
    // 2000-12-31 where local time is behind UTC.
    if (!::localtime_r(&at, &local)) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  if (value->is_string()) {
    // Text passes through as written apart from the trimming; its date format is not checked.
    std::string_view trimmed = system::trim(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

bool has_suggested_label(const std::vector<std::string>& labels) {
  for (const auto& label : labels)
    if (project::is_suggested_column(label)) return true;
  return false;
}

}  // namespace

std::int64_t view_millis(double hub_seconds) {
  double ms = std::round((hub_seconds + kUnixFrom2001) * 1000.0);  // std::round goes half away from zero
  // NaN fails both comparisons below and would reach the cast, which is undefined for it, so it is
  // caught first.
  if (std::isnan(ms)) return 0;
  // The limits lie just inside plus and minus 2^63, so the cast sees only values that fit;
  // infinities end here too. A hub time of 1.5 gives 978307201500.
  if (ms >= 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Whole names from people are tried before the engines, so a listed name equal to an engine's
// gives "other". Only the first word is held against the engine list, and there case counts: "Voru
// two" gives "Voru", while "voru" gives "other".
std::string issue_owner(std::string_view assignee, std::span<const std::string> people) {
  if (assignee.empty() || assignee == "Me" || assignee == "나") return "me";
  std::string lowered = system::to_lower(assignee);
  for (const auto& name : people)
    if (system::to_lower(name) == lowered) return "other";
  std::string_view first = assignee.substr(0, assignee.find(' '));
  static constexpr std::array<std::string_view, 6> kEngines = {"Claude", "Codex", "Antigravity", "Grok", "Voru", "TAV"};
  for (std::string_view engine : kEngines)
    if (first == engine) return std::string(engine);
  return "other";
}

IssueView issue_view_with_bots(const hub::Issue& issue, std::span<const std::string> bot_names) {
  IssueView view;
  view.id = issue.id;
  view.title = issue.title;
  view.status = issue.status;
  view.assignee = issue.assignee;
  view.updated = view_millis(issue.updated);
  view.comments = issue.comments.size();
  view.unseen = issue.unseen.value_or(false);
  view.mission = issue.mission;
  if (issue.labels) view.labels = *issue.labels;
  view.owner = issue_owner(issue.assignee, bot_names);
  // Reads the labels copied into the view, so it has to come after that copy.
  view.suggested = has_suggested_label(view.labels);
  if (issue.status == "waiting") view.waiting_on = extra_text(issue, "waitingOn");
  view.starting = extra_text(issue, "starting");
  view.start_failed = extra_true(issue, "startFailed");
  view.retried = extra_text(issue, "retried");
  view.due = due_text(extra_key(issue, "due"));
  view.goal_loop = extra_true(issue, "goalLoop");
  return view;
}

IssueView issue_card(const hub::IssueSummary& issue, std::span<const std::string> bot_names) {
  IssueView view;
  view.id = issue.id;
  view.title = issue.title;
  view.status = std::string(issue.status());
  view.assignee = issue.assignee();
  view.updated = view_millis(issue.updated);
  view.comments = issue.comment_count;
  view.unseen = issue.unseen().value_or(false);
  view.mission = issue.mission();
  if (issue.labels()) view.labels = *issue.labels();
  view.owner = issue_owner(issue.assignee(), bot_names);
  view.suggested = has_suggested_label(view.labels);
  // A waiting_on value left over from an earlier state is ignored unless the status is waiting, as
  // in the builder above.
  if (view.status == "waiting") view.waiting_on = issue.waiting_on();
  view.starting = issue.starting();
  view.start_failed = issue.start_failed().value_or(false);
  view.retried = issue.retried();
  view.due = due_text(issue.due() ? &*issue.due() : nullptr);
  view.goal_loop = issue.goal_loop().value_or(false);
  return view;
}

IssueView issue_view(const hub::Issue& issue, std::span<const std::string> bot_names) {
  IssueView view = issue_view_with_bots(issue, bot_names);
  view.body = issue.body;
  return view;
}

// For optionals presence decides, not content: mission 0 is written, while a comment count of 0 is
// left out. A default view gives just id, title, status, updated and owner.
Json issue_view_json(const IssueView& view) {
  Json out = Json::object();
  out["id"] = view.id;
  out["title"] = view.title;
  if (!view.body.empty()) out["body"] = view.body;
  out["status"] = view.status;
  if (!view.assignee.empty()) out["assignee"] = view.assignee;
  out["updated"] = view.updated;
  if (view.comments != 0) out["comments"] = view.comments;
  if (view.unseen) out["unseen"] = true;
  if (view.mission) out["mission"] = *view.mission;
  if (!view.labels.empty()) out["labels"] = view.labels;
  out["owner"] = view.owner;
  if (view.suggested) out["suggested"] = true;
  if (view.waiting_on) out["waitingOn"] = *view.waiting_on;
  if (view.starting) out["starting"] = *view.starting;
  if (view.start_failed) out["startFailed"] = true;
  if (view.retried) out["retried"] = *view.retried;
  if (view.progress) out["progress"] = *view.progress;
  if (view.resting) out["resting"] = true;
  if (view.due) out["due"] = *view.due;
  if (view.goal_loop) out["goalLoop"] = true;
  return out;
}

std::string serialize_issue_view(const IssueView& view) { return system::json_text(issue_view_json(view)); }

}  // namespace bm::app::wire
