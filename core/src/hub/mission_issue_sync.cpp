/*
 * Mirrors a mission onto its board card, and keeps one active card per mission. keep_issue_in_step
 * logs failures around keep_in_step, which collects the active cards naming the mission and then
 * creates a card, returns an archived one, or removes the surplus and hands the first to
 * bring_in_step. The shown title, body and column are worked out from the mission alone, so
 * running it again with nothing changed writes nothing unless work times need repair.
 */
#include "hub/mission_issue_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/issue_reads.h"
#include "hub/issue_record.h"
#include "hub/issue_status.h"
#include "hub/issue_store.h"
#include "hub/record_caches.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// A title of nothing but whitespace counts as none; mission_shown_title relies on this test before
// it reads the key.
bool has_display_title(const Mission& m) {
  const Json* v = m.extra.find("displayTitle");
  return v && v->is_string() && !system::trim(v->get_ref<const std::string&>()).empty();
}

// Any one sign that work took place is enough: an agent, a directory, a merge or the finished
// flag.
bool worked(const Mission& m) { return m.agent || m.directory || m.status == "merged" || m.finished.value_or(false); }

// The best known end of work: `lined`, then a numeric `lineSince`, then `updated`. With none of
// them it gives 0, which bring_in_step replaces with the present time.
double work_end(const Mission& m) {
  if (m.lined) return *m.lined;
  if (const Json* v = m.extra.find("lineSince"); v && v->is_number()) return v->get<double>();
  return m.updated.value_or(0);
}

std::optional<double> number_key(const system::ExtraKeys& extra, std::string_view key) {
  const Json* v = extra.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Must run after issue.status holds the new column, since the old one comes in separately. A
// missing creation time is passed as 0, but then `found` is false.
void stamp(hub::Issue& issue, const Mission& m, std::string_view old_column, double now) {
  bool found = worked(m) && m.created.has_value();
  hub::stamp_issue_work_times(issue.extra, issue.id, old_column, issue.status, now, m.created.value_or(0), found);
}

// Removes a surplus card with its archived copy and its temporary attachments.
void delete_surplus_issue(const fs::path& hub_folder, std::int64_t number, std::int64_t mission) {
  for (const fs::path& path :
       {hub::active_issue_path(hub_folder, number), hub::archived_issue_path(hub_folder, number)}) {
    std::error_code ec;
    // Removing a path that does not exist gives false without an error, so an absent copy is
    // neither logged nor dropped from the cache.
    if (fs::remove(path, ec)) hub::invalidate_hub_cache(path);
    if (ec) system::log_line("issue", fmt::format("#{} could not be removed: {}", number, ec.message()));
  }
  hub::remove_issue_files(hub_folder, number);
  system::log_line("issue", fmt::format("#{} removed: a second card of mission {}", number, mission));
}

// Called only when keep_in_step found no card to use. The card is written twice: once to claim its
// number, and again with its work times.
[[nodiscard]] std::expected<hub::Issue, std::string> create_card(const fs::path& hub_folder, const Mission& m, double now) {
  std::string hub_name = system::utf8_lossy(hub_folder.filename().native());
  hub::Issue issue;
  issue.title = mission_shown_title(m);
  issue.body = mission_issue_body(m);
  issue.status = mission_issue_column(m);
  issue.assignee = m.agent.value_or("");
  issue.mission = m.id;
  issue.created = m.created.value_or(now);
  issue.updated = now;
  // The card is claimed whole; its work times, which name its number in the log, follow.
  auto number = hub::claim_issue_number(hub_folder, hub_name, [&](std::int64_t n) {
    // The number has to be in the card before it is encoded, so that the claimed text carries its
    // own id.
    issue.id = n;
    return hub::encode_issue(issue);
  });
  if (!number) return std::unexpected(number.error());
  issue.id = *number;
  // The old column is empty because the card stood in none before.
  stamp(issue, m, "", now);
  auto saved = hub::serialize_issue(hub_folder, issue, hub::active_issue_path(hub_folder, issue.id));
  if (!saved) return std::unexpected(saved.error());
  system::log_line("issue", fmt::format("#{} created for mission {} ({})", issue.id, m.id, issue.status));
  return issue;
}

// Compares the card with what the mission calls for and saves only on a difference or a needed
// repair; otherwise the card comes back with its `updated` time untouched.
[[nodiscard]] std::expected<hub::Issue, std::string> bring_in_step(const fs::path& hub_folder, hub::Issue issue, const Mission& m,
                                                     double now) {
  std::string column = mission_issue_column(m);
  if (issue.status == "done" && m.extra.find("aborted") && *m.extra.find("aborted") == true) column = "done";
  std::string title = mission_shown_title(m), body = mission_issue_body(m), assignee = m.agent.value_or("");
  bool has_start = number_key(issue.extra, "workStarted").has_value();
  bool has_end = number_key(issue.extra, "workEnded").has_value();
  // A card can match in text and column and still lack work times. One in doing without
  // `workStarted` is saved again, as is one in review or done without `workEnded` if work is known
  // to have begun.
  bool repair = ((column == "done" || column == "review") && !has_end && (has_start || worked(m))) ||
                (column == "doing" && !has_start);
  if (issue.title == title && issue.body == body && issue.assignee == assignee && issue.status == column && !repair)
    return issue;
  // Kept before the status is overwritten, since both the stamping and the healing below compare
  // against it.
  std::string old_column = issue.status;
  if (old_column != column)
    system::log_line("issue", fmt::format("#{} of mission {} {} -> {}", issue.id, m.id, old_column, column));
  if (issue.title != title)
    system::log_line("issue", fmt::format("#{} card of mission {} titled as shown (display title: {})", issue.id, m.id,
                                          has_display_title(m) ? "true" : "false"));
  issue.title = title;
  issue.body = body;
  issue.assignee = assignee;
  issue.status = column;
  stamp(issue, m, old_column, now);
  // Healing is for cards that did not move. The keys are looked up again because the stamping just
  // above may have filled them in.
  if (old_column == column && (column == "done" || column == "review") && !number_key(issue.extra, "workEnded") &&
      (number_key(issue.extra, "workStarted") || worked(m))) {
    double start = number_key(issue.extra, "workStarted").value_or(m.created.value_or(now));
    double end = work_end(m) > 0 ? work_end(m) : now;
    // The end never falls before the start: a start of 500 with a work end of 450 is stored as
    // 500.
    issue.extra.set("workEnded", std::max(start, end));
    system::log_line("issue", fmt::format("#{} work times healed from mission {} ({})", issue.id, m.id, column));
  }
  issue.updated = now;
  auto saved = hub::serialize_issue(hub_folder, issue, hub::active_issue_path(hub_folder, issue.id));
  if (!saved) return std::unexpected(saved.error());
  // Attachments go only after the done card is saved, so a failed save leaves them in place.
  if (column == "done") hub::remove_issue_files(hub_folder, issue.id);
  return issue;
}

[[nodiscard]] std::expected<hub::Issue, std::string> keep_in_step(const fs::path& hub_folder, const Mission& m) {
  std::vector<hub::Issue> linked;
  for (const auto& summary : hub::read_issues(hub_folder)) {
    if (summary->mission() != m.id) continue;
    // Summaries pick out the linked cards, so only those are read in full.
    if (auto issue = hub::read_hub_issue(hub_folder, summary->id)) linked.push_back(std::move(*issue));
  }
  double now = mission_time_now();
  if (linked.empty()) {
    // A merged mission whose card was archived gets that card back unchanged, not a fresh one. For
    // any other status an archived card does not count and a new one is made.
    if (m.status == "merged") {
      for (const auto& summary : hub::read_archived_issues(hub_folder, false, 0)) {
        if (summary->mission() != m.id) continue;
        if (auto issue = hub::read_issue_file(hub_folder, hub::archived_issue_path(hub_folder, summary->id)))
          return std::move(*issue);
      }
    }
    return create_card(hub_folder, m, now);
  }
  // The first card in listing order survives; the loop starts at 1 to spare it.
  for (std::size_t i = 1; i < linked.size(); ++i) delete_surplus_issue(hub_folder, linked[i].id, m.id);
  return bring_in_step(hub_folder, std::move(linked.front()), m, now);
}

}  // namespace

std::string mission_shown_title(const Mission& m) {
  if (has_display_title(m))
    return std::string(system::trim(m.extra.find("displayTitle")->get_ref<const std::string&>()));
  return m.title;
}

// The order of the tests decides: a finished mission that is waiting gives review, and a waiting
// one with an agent gives waiting, not doing.
std::string mission_issue_column(const Mission& m) {
  if (m.status == "merged") return "done";
  if (m.finished.value_or(false)) return "review";
  if (m.status == "waiting") return "waiting";
  if (m.agent || m.directory) return "doing";
  return "todo";
}

// Goal "Ship" with criterion 1 "Builds" gives "Ship", an empty line, then "1. Builds"; without
// criteria the goal stands alone, with no trailing lines.
std::string mission_issue_body(const Mission& m) {
  if (m.criteria.empty()) return m.goal;
  std::string lines;
  for (const Criterion& c : m.criteria) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("{}. {}", c.id, c.text);
  }
  return fmt::format("{}\n\n{}", m.goal, lines);
}

[[nodiscard]] std::expected<hub::Issue, std::string> keep_issue_in_step(const fs::path& hub_folder, const Mission& mission) {
  auto result = keep_in_step(hub_folder, mission);
  if (!result)
    system::log_line("issue",
                     fmt::format("could not keep the issue of mission {} up to date: {}", mission.id, result.error()));
  return result;
}

}  // namespace bm::hub
