/*
 * Does the bookkeeping when a mission ends. Work in the hub comes first: a follow-up issue for a
 * partial abort, a suggestion and an optional hook. The day records and impact counters come after
 * it, in a data folder found two levels above the hub folder, and are skipped when the path is too
 * short for that. Extra keys on the mission carry the follow-up's state: "partialAbort" requests
 * it and "partialFollowUp" marks it as opened.
 */
#include "mission/after_merge/mission_end.h"

#include <filesystem>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/timed_comment.h"
#include "mission/after_merge/impact_counters.h"
#include "mission/after_merge/landing_records.h"
#include "mission/board/suggestions_board.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";
// Mission times count seconds from 2001 and the system clock from 1970; adding this turns a
// mission time into Unix time, subtracting it does the reverse.
constexpr double kSince2001 = 978'307'200;
constexpr std::int64_t kMostAgentMinutes = 720;

std::mutex g_watch_hook_mutex;
MissionWatchHook g_watch_hook;

// Hands out a copy so that the hook runs after the mutex is released; a hook that sets a new hook
// would otherwise lock the same mutex twice.
MissionWatchHook mission_watch_hook() {
  std::lock_guard lock(g_watch_hook_mutex);
  return g_watch_hook;
}

// One usable element of the mission's "partialUnmet" list; the check is optional and is printed in
// parentheses after the text.
struct UnmetEntry {
  std::int64_t id = 0;
  std::string text;
  std::optional<std::string> check;
};

// A clock set before 1970 reads as 0.
double unix_now() {
  double t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return t < 0 ? 0 : t;
}

// The first issue linked to the mission, with its ticket key.
struct OwnIssue {
  std::int64_t number = 0;
  std::string key;
};

// Takes the first match in the order the store returns issues. The key joins the hub's prefix and
// the issue number, so prefix AB and issue 12 give AB-12.
std::optional<OwnIssue> own_issue(const Hub& hub, std::int64_t mission_id) {
  for (const auto& issue : hub::read_issues(hub.hub_folder))
    if (issue->mission() == mission_id)
      return OwnIssue{issue->id, fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue->id)};
  return std::nullopt;
}

// Removes a key and keeps the others in their order.
void remove_in_order(system::ExtraKeys& extra, std::string_view key) {
  system::ExtraKeys kept;
  for (const auto& [name, value] : extra)
    if (name != key) kept.set(name, value);
  extra = std::move(kept);
}

// Builds the issue from the mission's extra keys, creates it, then links it from the origin issue
// and the mission file. The links come last because they carry the new issue's number. Keys that
// are missing or of the wrong type fall back to defaults, so they do not stop the follow-up.
void open_partial_follow_up(const Hub& hub, const hub::Mission& mission) {
  const bool korean = system::ui_is_korean();
  std::string reason;
  if (const Json* r = mission.extra.find("abortReason"); r && r->is_string())
    reason = std::string(system::trim(r->get_ref<const std::string&>()));
  std::string author = "Brindlemor";
  if (const Json* by = mission.extra.find("abortedBy"); by && by->is_string() && !by->get_ref<const std::string&>().empty())
    author = by->get<std::string>();
  // Without a usable stored count, all of the mission's present criteria are taken as passed. A
  // negative count is ignored too.
  std::uint64_t passed = mission.criteria.size();
  if (const Json* count = mission.extra.find("partialPassedCount"); count && count->is_number_unsigned())
    passed = count->get<std::uint64_t>();
  else if (count && count->is_number_integer() && count->get<std::int64_t>() >= 0)
    passed = static_cast<std::uint64_t>(count->get<std::int64_t>());
  std::vector<UnmetEntry> unmet;
  if (const Json* list = mission.extra.find("partialUnmet"); list && list->is_array()) {
    for (const auto& element : *list) {
      // An element without a usable id and text is left out of the list, and the others are still
      // reported.
      if (!element.is_object()) continue;
      auto id_it = element.find("id");
      auto text_it = element.find("text");
      if (id_it == element.end() || text_it == element.end() || !text_it->is_string()) continue;
      auto id = json_int64(&*id_it);
      if (!id) continue;
      UnmetEntry entry{*id, text_it->get<std::string>(), std::nullopt};
      if (auto check = element.find("check"); check != element.end() && check->is_string())
        entry.check = check->get<std::string>();
      unmet.push_back(std::move(entry));
    }
  }

  std::optional<OwnIssue> origin_issue = own_issue(hub, mission.id);
  // A mission without a linked issue is named by its number, such as "mission 7", and the comment
  // on the origin issue is skipped.
  std::string origin = origin_issue ? origin_issue->key : fmt::format("mission {}", mission.id);
  std::string title_source = mission.title;
  if (const Json* d = mission.extra.find("displayTitle"); d && d->is_string()) {
    std::string_view trimmed = system::trim(d->get_ref<const std::string&>());
    if (!trimmed.empty()) title_source = std::string(trimmed);
  }
  // Cut by characters rather than bytes, since a title may hold Korean text whose characters take
  // several bytes each.
  title_source = std::string(system::utf8_first_chars(title_source, 60));

  std::string title = korean ? fmt::format("{} 미충족 기준 후속 작업: {}", origin, title_source)
                             : fmt::format("Follow-up for unmet criteria of {}: {}", origin, title_source);
  std::string body =
      korean ? fmt::format("{}의 통과된 기준({}개)은 먼저 병합되었으며, 아래 미충족 기준을 후속 작업으로 분리합니다.",
                           origin, passed)
             : fmt::format("The passed criteria ({}) of {} were merged first; the unmet criteria below remain as "
                           "follow-up work.",
                           passed, origin);
  body += fmt::format("\n\n{}: {}", korean ? "중단 사유" : "Abort reason", reason);
  if (!unmet.empty()) {
    body += korean ? "\n\n## 미충족 기준" : "\n\n## Unmet criteria";
    for (const auto& entry : unmet)
      body += fmt::format("\n- {}. {}{}", entry.id, entry.text,
                          entry.check ? fmt::format(" (`{}`)", *entry.check) : std::string());
  }

  auto created = hub::create_issue(hub.hub_folder, title, body, author);
  if (!created) {
    // The mission keeps its request, so the next landing tries again.
    system::log_line(kTag, fmt::format("{} partial abort merged, but failed to create follow-up issue", mission.id));
    return;
  }
  std::string new_key = fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), created->id);

  if (origin_issue) {
    std::string comment =
        korean ? fmt::format("통과된 기준({}개)을 먼저 병합하고 미충족 기준을 후속 이슈 {}로 분리했습니다: {}", passed,
                             new_key, reason)
               : fmt::format("Merged {} passed criteria and opened follow-up {} for the unmet criteria: {}", passed,
                             new_key, reason);
    (void)hub::add_timed_issue_comment(hub.hub_folder, origin_issue->number, author, comment);
    // Read only after the comment is added, so that the write below starts from the issue as
    // stored then and not from an older copy.
    if (auto issue = hub::read_hub_issue(hub.hub_folder, origin_issue->number)) {
      issue->extra.set("abortKind", "partial");
      issue->extra.set("abortReason", reason);
      issue->extra.set("partialFollowUp", created->id);
      (void)hub::write_issue(hub.hub_folder, *issue);
    }
  }

  // Starts from the mission file as it is now, because the mission passed in is read-only here and
  // may be older than the file.
  if (auto fresh = hub::read_mission_file(hub.hub_folder, mission.id)) {
    fresh->extra.set("aborted", true);
    fresh->extra.set("abortKind", "partial");
    fresh->extra.set("partialFollowUp", created->id);
    // Saved together with "partialFollowUp". Either change alone keeps record_mission_end from
    // opening a second follow-up for a mission loaded after this save.
    remove_in_order(fresh->extra, "partialAbort");
    (void)hub::save_mission(hub.hub_folder, std::move(*fresh));
  }
  system::log_line(kTag, fmt::format("{} abort resolved as partial through merge engine: merged {} passed criterion(s), "
                                     "opened follow-up {} for {} unmet criterion(s)",
                                     mission.id, passed, new_key, unmet.size()));
}

// The mission's agent minutes from its creation to now: at least 1, at most 720, and 0
// without a creation time or with one in the future.
std::uint32_t agent_minutes(const hub::Mission& mission, double now_2001) {
  // Written as a negated comparison so that a creation time that is not a number also gives 0.
  if (!mission.created || !(*mission.created <= now_2001)) return 0;
  double minutes = std::round((now_2001 - *mission.created) / 60.0);
  // The cap is applied before the cast, so a huge value never reaches the integer conversion.
  // Below it, 90 seconds round to 2 minutes, and 20 seconds round to 0 and are raised to 1.
  if (!(minutes < kMostAgentMinutes)) return kMostAgentMinutes;
  return static_cast<std::uint32_t>(std::max<double>(minutes, 1));
}

}  // namespace

void set_mission_watch_hook(MissionWatchHook hook) {
  std::lock_guard lock(g_watch_hook_mutex);
  g_watch_hook = std::move(hook);
}

void record_mission_end(const Hub& hub, const hub::Mission& mission, bool merged) {
  // Both keys are tested on the mission as passed in, not on the file, so a caller holding a copy
  // from before the follow-up was saved would open another.
  const Json* partial = mission.extra.find("partialAbort");
  if (partial && partial->is_boolean() && partial->get<bool>() && !mission.extra.contains("partialFollowUp"))
    open_partial_follow_up(hub, mission);

  double now_unix = unix_now();
  // Derived from the same clock reading as now_unix, so the lead time and the agent minutes are
  // measured to the same moment.
  double now_2001 = now_unix - kSince2001;
  (void)suggest_follow_up(hub, mission, now_2001);
  if (auto watch = mission_watch_hook()) watch(hub.hub_folder, mission);

  std::filesystem::path parent = hub.hub_folder.parent_path();
  // A bare relative name has an empty parent and the root is its own parent; both end here. For
  // /a/b/hub the data folder is /a, while /hub stops at the second check.
  if (parent.empty() || parent == hub.hub_folder) return;
  std::filesystem::path data = parent.parent_path();
  if (data.empty() || data == parent) return;

  // Taken once so that the momentum and celebration entries of one mission fall on the same day
  // even when midnight passes in between.
  std::string today = local_date_today();
  std::optional<double> created_unix;
  if (mission.created) created_unix = *mission.created + kSince2001;
  record_momentum(data, created_unix, merged, today, now_unix);

  std::uint64_t checks = 0;
  // Criteria whose check is absent or blank are not counted.
  for (const auto& c : mission.criteria)
    if (c.check && !system::trim(*c.check).empty()) ++checks;
  auto checks32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(checks, std::numeric_limits<std::uint32_t>::max()));
  const Json* ungraded = mission.extra.find("ungraded");
  // "ungraded" set to true wins over everything else. Otherwise the mission's own graded flag
  // decides, and without one a single check is enough: no flag and 2 checks give true.
  bool auto_graded = !(ungraded && ungraded->is_boolean() && ungraded->get<bool>()) &&
                     (mission.graded ? *mission.graded : checks > 0);
  (void)record_mission_impact(data, checks32, auto_graded, agent_minutes(mission, now_2001));

  // A mission that ended without a merge is still counted as landed above, but gets no celebration
  // entry.
  if (merged) {
    auto issue = own_issue(hub, mission.id);
    record_celebration(data, mission.id, issue ? std::optional<std::string>(issue->key) : std::nullopt, mission.title,
                       today);
  }
}

}  // namespace bm::mission
