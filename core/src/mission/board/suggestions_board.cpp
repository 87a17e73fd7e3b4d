/*
 * Keeps the board's suggestions in step with a mission that has landed. suggest_follow_up first
 * stops if the mission already has a follow-up, then withdraws suggestions the mission made
 * needless or that have gone stale, closes result checks it has covered, and at last refreshes an
 * old suggestion or creates a new one. The clean-up runs before the reasons for suggesting nothing
 * are weighed, so it happens even when no follow-up results. Decisions start from one list of
 * candidates, but an issue is read afresh before it is changed, because earlier steps may have
 * closed it.
 */
#include "mission/board/suggestions_board.h"

#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "project/suggested_column.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "issue";
// 30 × 86,400 seconds. kStaleDays below is the same span for the comment texts, so the two have to
// change together.
constexpr double kStaleSeconds = 2'592'000;  // 30 days
constexpr int kStaleDays = 30;
constexpr std::size_t kMostWaiting = 10;
constexpr std::size_t kTitleChars = 80;

// A key stored as null counts as absent.
bool present_not_null(const system::ExtraKeys& extra, std::string_view key) {
  const Json* value = extra.find(key);
  return value && !value->is_null();
}

// Here a key counts by being there, even with null. A suggestion that carries only the label has
// no such key and so is not withdrawn for age or counted against the limit.
bool has_provenance(const hub::Issue& issue) {
  for (const char* key : {"follows", "followUpOf", "fromWorkflow", "bot", "fromRoutine", "fromSchedule"})
    if (issue.extra.contains(key)) return true;
  return false;
}

// Recognises the titles suggest_follow_up gives when the agent recommended nothing. Both languages
// are tested whatever the current one is, since the issue may have been made under the other. A
// change to the wording there has to be made here too.
bool is_result_check_title(std::string_view title) {
  return title.starts_with("Check the result of '") || (title.starts_with("'") && title.ends_with("' 결과 확인"));
}

hub::Comment brindlemor_comment(std::string text, double now) {
  hub::Comment comment;
  comment.author = "Brindlemor";
  comment.text = std::move(text);
  comment.time = now;
  return comment;
}

std::string suggested_label() { return system::ui_is_korean() ? "추천" : "Suggested"; }

// Where the mission came from and what it is called, for the texts on the board.
struct MissionNames {
  std::string label;
  std::string title;
};

// The first issue linked to the mission gives the label, as the ticket prefix and its number;
// without one the label is like "mission 7". A displayTitle that is not blank goes before the
// plain title.
MissionNames mission_names(const Hub& hub, const hub::Mission& mission) {
  MissionNames names;
  for (const auto& issue : hub::read_issues(hub.hub_folder)) {
    if (issue->mission() == mission.id) {
      names.label = fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue->id);
      break;
    }
  }
  if (names.label.empty())
    names.label = fmt::format(fmt::runtime(system::ui_is_korean() ? "작업 {}" : "mission {}"), mission.id);
  const Json* display = mission.extra.find("displayTitle");
  if (display && display->is_string() && !system::trim(display->get_ref<const std::string&>()).empty())
    names.title = std::string(system::trim(display->get_ref<const std::string&>()));
  else
    names.title = mission.title;
  return names;
}

// Closes a suggestion with a comment; the log line is the caller's.
[[nodiscard]] std::expected<hub::Issue, std::string> close_with(const Hub& hub, hub::Issue issue, std::string comment, double now) {
  issue.status = "done";
  issue.comments.push_back(brindlemor_comment(std::move(comment), now));
  return hub::write_issue(hub.hub_folder, issue);
}

// Accepts one number or an array of them; array elements that do not read as integers are skipped.
std::vector<std::int64_t> withdrawn_numbers(const hub::Mission& mission) {
  std::vector<std::int64_t> numbers;
  const Json* value = mission.extra.find("withdraws");
  if (!value) return numbers;
  if (auto one = json_int64(value)) {
    numbers.push_back(*one);
  } else if (value->is_array()) {
    for (const auto& element : *value)
      if (auto n = json_int64(&element)) numbers.push_back(*n);
  }
  return numbers;
}

}  // namespace

bool is_open_suggestion(const hub::Issue& issue) {
  if (issue.status != "todo" || issue.mission) return false;
  if (issue.extra.contains("workflow") || issue.extra.contains("github")) return false;
  if (present_not_null(issue.extra, "follows")) return true;
  if (issue.labels)
    for (const auto& label : *issue.labels)
      if (project::is_suggested_column(label)) return true;
  return false;
}

bool is_withdrawable_suggestion(const hub::Issue& issue) { return is_open_suggestion(issue) && has_provenance(issue); }

std::vector<hub::Issue> follow_up_candidates(const Hub& hub, std::int64_t mission_id) {
  auto listed = hub::read_issues(hub.hub_folder);
  std::vector<hub::Issue> whole;
  for (const auto& issue : listed) {
    if (issue->status() != "todo" && issue->mission() != mission_id && !issue->follows()) continue;
    if (auto read = hub::read_hub_issue(hub.hub_folder, issue->id)) whole.push_back(std::move(*read));
  }
  system::log_line(kTag, fmt::format("follow-up of mission {}: {} of {} issues read whole", mission_id, whole.size(),
                                     listed.size()));
  return whole;
}

// Returns the refreshed or new suggestion, or nothing when none is wanted or it could not be
// written. Failures are logged and not passed on, and a failed withdrawal does not stop the later
// steps.
std::optional<hub::Issue> suggest_follow_up(const Hub& hub, const hub::Mission& mission, double now) {
  const std::int64_t id = mission.id;
  const bool korean = system::ui_is_korean();
  std::vector<hub::Issue> candidates = follow_up_candidates(hub, id);
  for (const auto& c : candidates) {
    if (json_int64(c.extra.find("follows")) == id) {
      system::log_line(kTag, fmt::format("mission {} already has its follow-up #{}", id, c.id));
      return std::nullopt;
    }
  }

  std::string recommendation;
  if (const Json* next = mission.extra.find("next"); next && next->is_string())
    recommendation = std::string(system::trim(next->get_ref<const std::string&>()));
  std::string title = recommendation;
  std::string description;
  // The first line becomes the title and the rest the description: "Add tests\nCover the parser"
  // gives "Add tests" and "Cover the parser".
  if (auto lf = recommendation.find('\n'); lf != std::string::npos) {
    title = std::string(system::trim(std::string_view(recommendation).substr(0, lf)));
    description = std::string(system::trim(std::string_view(recommendation).substr(lf + 1)));
  }

  MissionNames names = mission_names(hub, mission);
  std::string intro = korean ? fmt::format("{} '{}'에서 이어지는 추천 작업입니다.", names.label, names.title)
                             : fmt::format("Suggested after {} '{}'.", names.label, names.title);
  // With no recommendation the suggestion becomes a check of the result. The title is filled from
  // here on, so later branches test recommendation, not title, to tell the two cases apart.
  if (title.empty()) {
    title = korean ? fmt::format("'{}' 결과 확인", names.title) : fmt::format("Check the result of '{}'", names.title);
    description.clear();
    if (mission.summary && !system::trim(*mission.summary).empty())
      description = fmt::format(fmt::runtime(korean ? "바뀐 내용: {}" : "What changed: {}"),
                                system::trim(*mission.summary));
  }
  std::optional<std::int64_t> replaces = json_int64(mission.extra.find("replaces"));

  // Being named by the mission is enough here: the issue must still be an open suggestion, but it
  // needs no provenance key, unlike in the stale sweep below.
  for (std::int64_t number : withdrawn_numbers(mission)) {
    auto issue = hub::read_hub_issue(hub.hub_folder, number);
    if (!issue || !is_open_suggestion(*issue)) {
      system::log_line(kTag, fmt::format("#{} not withdrawn after mission {}: no longer a suggestion in to do", number, id));
      continue;
    }
    std::string text = korean ? fmt::format("{} '{}'에서 이미 끝난 일이라 추천을 철회했습니다.", names.label, names.title)
                              : fmt::format("Withdrawn: {} '{}' already did this.", names.label, names.title);
    if (auto saved = close_with(hub, std::move(*issue), std::move(text), now))
      system::log_line(kTag, fmt::format("#{} suggestion withdrawn: mission {} already did it", number, id));
    else
      system::log_line(kTag, fmt::format("#{} could not be withdrawn after mission {}: {}", number, id, saved.error()));
  }

  for (const auto& c : candidates) {
    // The issue to be replaced is spared, as it is refreshed further down. An age of exactly 30
    // days already counts as stale.
    if (replaces == c.id || !is_withdrawable_suggestion(c) || now - c.updated < kStaleSeconds) continue;
    // The candidate was read before the withdrawals above, so the tests are repeated on a fresh
    // copy; this avoids closing an issue twice or overwriting a newer change.
    auto fresh = hub::read_hub_issue(hub.hub_folder, c.id);
    if (!fresh || !is_withdrawable_suggestion(*fresh) || now - fresh->updated < kStaleSeconds) continue;
    // Whole days for the log only: 2,700,000 seconds are 31.25 days and show as 31.
    auto days = static_cast<std::int64_t>((now - fresh->updated) / 86'400);
    std::string text =
        korean ? fmt::format("{} '{}' 병합 때, '할 일'에서 {}일 넘게 아무도 집지 않은 추천을 철회했습니다.", names.label,
                             names.title, kStaleDays)
               : fmt::format("Withdrawn at the merge of {} '{}': nobody took it in to do for over {} days.",
                             names.label, names.title, kStaleDays);
    if (auto saved = close_with(hub, std::move(*fresh), std::move(text), now))
      system::log_line(kTag, fmt::format("#{} stale suggestion withdrawn at the merge of mission {}: untouched for {} days",
                                         c.id, id, days));
    else
      system::log_line(kTag, fmt::format("#{} stale suggestion could not be withdrawn after mission {}: {}", c.id, id,
                                         saved.error()));
  }

  const bool follow_up_of = present_not_null(mission.extra, "followUpOf");
  std::optional<std::int64_t> own_follows;
  // True if the mission names what it follows up, or if an issue linked to it carries a follows
  // number.
  bool came_from_suggestion = follow_up_of;
  for (const auto& c : candidates) {
    if (c.mission != id) continue;
    auto follows = json_int64(c.extra.find("follows"));
    if (follows && !own_follows) own_follows = follows;
    if (follows) came_from_suggestion = true;
  }

  const char* origin = "from its agent";
  if (came_from_suggestion) {
    // The mission's own followUpOf comes first, else the follows number of the first candidate
    // linked to it.
    std::optional<std::int64_t> followed = json_int64(mission.extra.find("followUpOf"));
    if (!followed) {
      for (const auto& c : candidates) {
        if (c.mission != id) continue;
        followed = json_int64(c.extra.find("follows"));
        break;
      }
    }
    if (followed) {
      for (const auto& c : candidates) {
        // Only result checks are closed, not other suggestions after the same mission. If this
        // mission came from an issue that follows mission 9, an open "Check the result of '...'"
        // that also follows 9 is closed.
        if (json_int64(c.extra.find("follows")) != followed || !is_open_suggestion(c) || !is_result_check_title(c.title))
          continue;
        auto fresh = hub::read_hub_issue(hub.hub_folder, c.id);
        if (!fresh || !is_open_suggestion(*fresh)) continue;
        std::string text = korean ? fmt::format("{} '{}' 병합으로 확인을 마쳐 닫았습니다.", names.label, names.title)
                                  : fmt::format("Closed: the merge of {} '{}' covered this check.", names.label,
                                                names.title);
        if (auto saved = close_with(hub, std::move(*fresh), std::move(text), now))
          system::log_line(kTag, fmt::format("#{} result check of mission {} closed: its follow-up mission {} merged",
                                             c.id, *followed, id));
        else
          system::log_line(kTag, fmt::format("#{} result check of mission {} could not be closed after mission {}: {}",
                                             c.id, *followed, id, saved.error()));
      }
    }
    // Ends here even if the agent recommended something; for other missions that came from a
    // suggestion, a recommendation still leads to a new one.
    if (follow_up_of) {
      system::log_line(kTag, fmt::format("no follow-up for mission {}: {}, so result checks do not chain", id,
                                         "it is a counterexample fix"));
      return std::nullopt;
    }
    if (recommendation.empty()) {
      system::log_line(kTag, fmt::format("no follow-up for mission {}: {}, so result checks do not chain", id,
                                         "it came from a suggestion and its agent recommended nothing"));
      return std::nullopt;
    }
    system::log_line(kTag, fmt::format("mission {} came from a suggestion and its agent recommends a next one: it is "
                                       "suggested",
                                       id));
  } else if (recommendation.empty()) {
    // A mission without criteria does not count as checked. Each criterion needs a check that is
    // not blank and a pass: with 2 of 3 passed, the result check is still suggested.
    bool all_checked = !mission.criteria.empty();
    for (const auto& c : mission.criteria)
      if (!c.check || system::trim(*c.check).empty() || c.passed != true) all_checked = false;
    if (all_checked) {
      system::log_line(kTag, fmt::format("no result check suggested for mission {}: it merged with all {} check(s) "
                                         "passing",
                                         id, mission.criteria.size()));
      return std::nullopt;
    }
    origin = "fallback";
  }

  // Counted in characters, not bytes, so Korean text is not cut inside a character. A title of 95
  // characters keeps 80 and gains the ellipsis.
  if (system::utf8_char_count(title) > kTitleChars) title = std::string(system::utf8_first_chars(title, kTitleChars)) + "…";
  std::string body = description.empty() ? intro : description + "\n\n" + intro;

  // Needs a real recommendation, so a fallback check does not overwrite an existing suggestion.
  // Refreshing adds no issue, which is why it comes before the limit on waiting ones.
  if (replaces && !recommendation.empty()) {
    auto old = hub::read_hub_issue(hub.hub_folder, *replaces);
    if (!old || !is_open_suggestion(*old)) {
      system::log_line(kTag, fmt::format("#{} not updated after mission {}: no longer a suggestion in to do; a new one "
                                         "is made",
                                         *replaces, id));
    } else {
      old->title = title;
      old->body = body;
      old->labels = std::vector<std::string>{suggested_label()};
      // The suggestion now belongs to this mission, and the test at the top will find it on a
      // repeated call. The keys of its former origin go, while follows keeps it withdrawable.
      old->extra.set("follows", id);
      old->extra.remove("fromWorkflow");
      old->extra.remove("fromSchedule");
      old->comments.push_back(brindlemor_comment(
          korean ? fmt::format("{} '{}' 뒤에 추천을 새로 고쳤습니다.", names.label, names.title)
                 : fmt::format("Suggestion updated after {} '{}'.", names.label, names.title),
          now));
      auto saved = hub::write_issue(hub.hub_folder, *old);
      if (saved) {
        system::log_line(kTag, fmt::format("#{} suggestion updated as the follow-up of mission {}", *replaces, id));
        return saved.value();
      }
      // A failed write is not the end: the code goes on to create a new suggestion.
      system::log_line(kTag, fmt::format("#{} could not be updated after mission {}: {}; a new one is made", *replaces,
                                         id, saved.error()));
    }
  }

  std::size_t waiting = 0;
  // Read anew, because the steps above may have closed some. With 10 waiting nothing is added;
  // with 9 one more is.
  for (const auto& c : follow_up_candidates(hub, id))
    if (is_withdrawable_suggestion(c)) ++waiting;
  if (waiting >= kMostWaiting) {
    system::log_line(kTag, fmt::format("no follow-up suggested for mission {}: {} suggestions already wait in to do (at "
                                       "most {})",
                                       id, waiting, kMostWaiting));
    return std::nullopt;
  }

  // The issue is created first, then written a second time with its label and the follows number
  // that ties it to this mission.
  auto created = hub::create_issue(hub.hub_folder, title, body, "");
  std::expected<hub::Issue, std::string> saved = std::unexpected(std::string());
  if (created) {
    created->labels = std::vector<std::string>{suggested_label()};
    created->extra.set("follows", id);
    saved = hub::write_issue(hub.hub_folder, *created);
  } else {
    saved = std::unexpected(created.error());
  }
  if (!saved) {
    system::log_line(kTag, fmt::format("could not suggest a follow-up for mission {}: {}", id, saved.error()));
    return std::nullopt;
  }
  system::log_line(kTag, fmt::format("#{} suggested as the follow-up of mission {} ({})", saved->id, id, origin));
  return saved.value();
}

}  // namespace bm::mission
