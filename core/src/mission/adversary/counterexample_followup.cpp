/*
 * Turns the failure output of a counterexample test against a merged mission into a fix ticket or
 * a recorded case. file_counterexample first drops output without failure evidence, then finds the
 * lineage's root and checks two things kept in the hub: whether the root already carries a ticket
 * number, and how many automatic suggestions wait in to do. Depending on these it creates a
 * suggested ticket and marks the mission with its number, or appends the case to the lineage's
 * Markdown file. note_counterexample_files is a separate call that keeps the list of paths by
 * which later missions are matched to recorded cases.
 */
#include "mission/adversary/counterexample_followup.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "git/output.h"
#include "hub/cached_reads.h"
#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/adversary/handed_counterexamples.h"
#include "mission/goals/extra_marks.h"
#include "project/suggested_column.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "adversary";
// Compared with >=, so with 9 suggestions waiting a tenth ticket may still be made, while with 10
// the case is recorded instead.
constexpr std::size_t kWaitingLimit = 10;

std::string short_commit(std::string_view commit) { return std::string(system::utf8_first_chars(commit, 8)); }

// Splits at line feeds without adding an empty last line: "a\n\nb\n" gives "a", "" and "b". A
// carriage return stays on its line, and empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    lines.emplace_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// The root's fix ticket number, when it already has one.
std::optional<std::int64_t> fix_ticket_of(const std::optional<hub::Mission>& root) {
  if (!root) return std::nullopt;
  // The keys are tried in this order and the first integer wins; a value of another type is passed
  // over, not treated as an error. Either key is enough to stop a second ticket for the lineage.
  for (std::string_view key : {"counterexampleIssue", "counterexampleFix"}) {
    const Json* value = root->extra.find(key);
    if (value && value->is_number_integer()) return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::size_t waiting_automatic_suggestions(const fs::path& hub_folder) {
  std::size_t count = 0;
  for (const auto& summary : hub::read_issues(hub_folder)) {
    // The summary's status rules out most of the work before the full issue is read, which is
    // needed because is_automatic_suggestion looks at labels and extra fields.
    if (summary->status() != "todo") continue;
    auto issue = hub::read_hub_issue(hub_folder, summary->id);
    if (issue && is_automatic_suggestion(*issue)) ++count;
  }
  return count;
}

// Gives the first line with visible text, trimmed, so leading blank lines in a goal don't leave
// the ticket's goal empty. A goal of nothing but blanks gives an empty string.
std::string first_goal_line(std::string_view goal) {
  for (const std::string& line : lines_of(goal))
    if (!system::trim(line).empty()) return std::string(system::trim(line));
  return {};
}

// One whole case section, appended in a single write.
[[nodiscard]] std::expected<void, std::string> append_case(const fs::path& file, std::string_view text) {
  // The folder may not exist before the first case is recorded. Append mode keeps the earlier
  // cases, and the flush comes before the last check so that an error in writing out buffered
  // bytes is reported rather than lost in the destructor.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::ofstream out(file, std::ios::app | std::ios::binary);
  if (!out) return std::unexpected(std::string("cannot open ") + file.string());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return std::unexpected(std::string("cannot write ") + file.string());
  return {};
}

}  // namespace

// cases_path in handed_counterexamples.cpp builds the same name on its own, so a change to the
// pattern must be made in both places or recorded cases will no longer be found.
fs::path lineage_counterexamples_path(const fs::path& hub_folder, std::int64_t root) {
  return hub_folder / hub::kCounterexamplesFolder / fmt::format("mission-{}.md", root);
}

// files_entry_root parses this name to get the root back, so the prefix, the number and the
// ".files" ending must stay in step with it.
fs::path lineage_files_path(const fs::path& hub_folder, std::int64_t root) {
  return hub_folder / hub::kCounterexamplesFolder / fmt::format("mission-{}.files", root);
}

std::string counterexample_mission_label(const fs::path& hub_folder, std::int64_t mission_id) {
  if (auto key = hub::issue_ticket_key(hub_folder, mission_id)) return *key;
  return fmt::format("mission {}", mission_id);
}

bool is_automatic_suggestion(const hub::Issue& issue) {
  // An issue that already has a mission, or belongs to a workflow or to GitHub, is no longer a
  // mere suggestion and doesn't count toward the waiting limit.
  if (issue.status != "todo" || issue.mission || issue.extra.contains("workflow") || issue.extra.contains("github"))
    return false;
  // Two separate conditions must hold: the issue is marked as a suggestion, by a non-null
  // "follows" or by a label, and one of the keys below shows that it was generated. A suggested
  // label that a user sets by hand is therefore not enough.
  const Json* follows = issue.extra.find("follows");
  bool suggested = (follows && !follows->is_null()) ||
                   (issue.labels && std::ranges::any_of(*issue.labels, [](const std::string& label) {
                      return project::is_suggested_column(label);
                    }));
  if (!suggested) return false;
  return std::ranges::any_of(std::initializer_list<std::string_view>{"follows", "followUpOf", "fromWorkflow", "bot",
                                                                     "fromRoutine", "fromSchedule"},
                             [&](std::string_view key) { return issue.extra.contains(key); });
}

CounterexampleFollowUp file_counterexample(const fs::path& hub_folder, const hub::Mission& mission, std::string_view engine,
                                           std::string_view failure, std::string_view merged_commit) {
  // This test comes before any hub read or write, so ignored output leaves no ticket and no case
  // behind.
  if (auto reason = counterexample_unactionable(failure)) {
    system::log_line(kTag, fmt::format("{} counterexample by {} ignored, no todo ticket created: {}", mission.id, engine,
                                       *reason));
    return CounterexampleIgnored{*reason};
  }
  const std::int64_t root = lineage_root(hub_folder, mission);
  // The ticket number is looked up on the root, not on the mission at hand, because the limit of
  // one ticket holds for the whole lineage. If the root's file can't be read, the lineage counts
  // as having no ticket.
  const std::optional<std::int64_t> ticket = fix_ticket_of(hub::read_mission_file(hub_folder, root));
  const std::size_t waiting = waiting_automatic_suggestions(hub_folder);
  const std::string label = counterexample_mission_label(hub_folder, mission.id);
  const std::string commit = short_commit(merged_commit);
  const fs::path cases = lineage_counterexamples_path(hub_folder, root);

  // A ticket is made just for a root mission that has none yet, while fewer than kWaitingLimit
  // suggestions wait. If mission 7 follows up mission 3, a counterexample against 7 goes to
  // mission-3.md, so a failing fix doesn't start a chain of new tickets.
  if (mission.id != root || ticket || waiting >= kWaitingLimit) {
    // recorded_cases_actionable reads this layout back: it splits the file at lines that begin
    // with "## ", skips that heading and drops the bare fence lines. The closing blank line makes
    // the next appended heading start on a line of its own.
    std::string section = fmt::format("## {} (mission {}) at {}, by {}\n\n```\n{}\n```\n\n", label, mission.id, commit,
                                      engine, system::trim(failure));
    if (auto appended = append_case(cases, section); !appended) return CounterexampleError{appended.error()};
    std::string reason;
    if (mission.id != root)
      reason = fmt::format("it is a fix in the lineage of mission {}", root);
    else if (ticket)
      reason = fmt::format("mission {} already had its counterexample follow-up #{}", root, *ticket);
    else
      reason = fmt::format("{} suggestions already wait in to do (at most {})", waiting, kWaitingLimit);
    system::log_line(kTag, fmt::format("{} counterexample by {} recorded, not turned into a mission: {}; failing case "
                                       "added to {}",
                                       mission.id, engine, reason, cases.string()));
    return CounterexampleRecorded{cases};
  }

  const bool korean = system::ui_is_korean();
  const std::string title = korean ? fmt::format("{} 반례 테스트 실패 수정", label)
                                   : fmt::format("Fix the counterexample that broke {}", label);
  // The ticket names the cases file even though it may not exist yet, because later
  // counterexamples of the lineage are appended there while the ticket is still open.
  const std::string body = fmt::format(
      "Fix the defect a counterexample test by {} found in {} (mission {}) after it merged as {}.\n\n"
      "Goal of {}: {}\n\n"
      "Add a test that reproduces the failure below, fix the code so it passes, and keep {}'s own checks passing.\n\n"
      "This is the lineage's one fix ticket: counterexamples that fail later are added to {} instead of making new "
      "tickets. Read it before you finish, if it exists, and fix those cases too.\n\n"
      "Counterexample output:\n{}",
      engine, label, mission.id, commit, label, first_goal_line(mission.goal), label, cases.string(), failure);
  auto created = hub::create_issue(hub_folder, title, body, "");
  if (!created) return CounterexampleError{created.error()};
  hub::Issue issue = std::move(*created);
  issue.labels = std::vector<std::string>{korean ? "추천" : "Suggested"};
  issue.extra.set("origin", "adversary");
  // This key makes is_automatic_suggestion count the ticket, and close_waiting_suggestions
  // compares it with the root of a resolved lineage. The mission's id is the root's id here, since
  // follow-up missions have returned above.
  issue.extra.set("followUpOf", mission.id);
  issue.extra.set("counterexampleCommit", commit);
  auto written = hub::write_issue(hub_folder, issue);
  if (!written) return CounterexampleError{written.error()};
  system::log_line(kTag, fmt::format("#{} counterexample suggested in to do for mission {} ({}) by {}; not auto-started",
                                     issue.id, mission.id, label, engine));
  // Puts the ticket number where fix_ticket_of looks for it on the next counterexample. The mark
  // is set on a mission read at this point, not on the caller's copy. A failed save is logged but
  // doesn't change the result, as the ticket exists by then.
  if (auto again = hub::read_mission_file(hub_folder, mission.id)) {
    again->extra.set("counterexampleIssue", issue.id);
    if (auto saved = hub::save_mission(hub_folder, std::move(*again)); !saved)
      system::log_line(kTag, fmt::format("{} could not note its counterexample ticket #{}: {}", mission.id, issue.id,
                                         saved.error()));
  }
  return CounterexampleSuggested{issue.id};
}

// Merges the new paths into the stored list and rewrites the whole file. With "a.cpp" stored and "
// a.cpp" and "b.cpp" passed in, the list becomes "a.cpp", "b.cpp" and the log says 2 files, 1 new.
// file_counterexample doesn't call this, so its caller has to do so after a recorded case.
void note_counterexample_files(const fs::path& hub_folder, std::int64_t root, const std::vector<std::string>& files) {
  const fs::path path = lineage_files_path(hub_folder, root);
  std::vector<std::string> list;
  if (auto bytes = hub::read_file_bytes(path))
    for (std::string& line : lines_of(*bytes))
      if (!line.empty()) list.push_back(std::move(line));
  std::size_t added = 0;
  for (const std::string& raw : files) {
    std::string file(system::trim(raw));
    // The path is compared after trimming and against the growing list, so repeats within the
    // argument are dropped as well as those already stored.
    if (file.empty() || std::ranges::find(list, file) != list.end()) continue;
    list.push_back(std::move(file));
    ++added;
  }
  // Without a ".files" entry recorded_lineages doesn't see the lineage, so its cases are not
  // handed to later missions; the log line leaves a trace of that.
  if (list.empty()) {
    system::log_line(kTag, fmt::format("mission {} recorded counterexample has no changed files to match later missions "
                                       "against",
                                       root));
    return;
  }
  std::string text;
  for (const std::string& file : list) text += file + "\n";
  if (auto written = system::write_file_atomic(path, text); !written) {
    system::log_line(kTag, fmt::format("mission {} could not note the files of its recorded counterexamples: {}", root,
                                       written.error().text()));
    return;
  }
  system::log_line(kTag, fmt::format("mission {} recorded counterexamples concern {} files ({} new): {}", root,
                                     list.size(), added, git::join_texts(list, ", ")));
}

}  // namespace bm::mission
