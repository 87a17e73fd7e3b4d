/*
 * Holds the shared rules on a mission's criteria: adding the repository's own check, and spotting
 * checks that cost too much at every grade. check_cost is the one place that decides whether a
 * check is slow or reruns a whole suite; the note and refusal functions only turn its answer into
 * text. The repository's check is exempt from that judgement. Nothing is saved here:
 * ensure_repo_merge_check_criterion edits the mission it is handed and leaves the writing to its
 * caller.
 */
#include "mission_tools/mission_criteria.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>

#include "store/store_missions.h"
#include "system/language.h"
#include "system/log.h"
#include "server/text_lines.h"

namespace bm::mcp {
namespace {

// The markers are searched for anywhere in a check, so a leading `sh` or `cd x &&` does not hide
// them. The last one stops before the extension and so covers every script written with a
// backslash.
constexpr std::array<std::string_view, 5> kRepoCheckMarkers = {
    ".brindlemor/merge-check.sh", ".brindlemor/merge-check.ps1", ".brindlemor/merge-check.cmd",
    ".brindlemor/merge-check.bat", ".brindlemor\\merge-check.",
};
constexpr std::string_view kRepoCheckScript = ".brindlemor/merge-check.sh";

// Rounds half away from zero and clamps to the 64-bit range: 150.6 gives 151, and 1e30 gives the
// largest integer.
std::int64_t rounded_seconds(double seconds) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  double r = std::round(seconds);
  // The largest 64-bit integer has no exact double, so kMax is really 2^63, one too many. The
  // comparison must include equality, or the cast below would overflow.
  if (r >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (r <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

}  // namespace

bool has_repo_check_marker(std::string_view check) {
  for (auto marker : kRepoCheckMarkers)
    if (check.find(marker) != std::string_view::npos) return true;
  return false;
}

// The steps that only read come first, so each early return leaves the mission untouched. A
// mission without criteria gets nothing, since a lone repository check would make it look as if
// its criteria had been recorded.
std::optional<std::string> ensure_repo_merge_check_criterion(Json& mission) {
  const std::string* directory = json_string_field(mission, "directory");
  if (!directory) return std::nullopt;
  std::vector<Json> criteria = mission_criteria(mission);
  if (criteria.empty()) return std::nullopt;
  std::int64_t highest = 0;
  for (const auto& c : criteria) {
    const std::string* check = json_string_field(c, "check");
    if (check && has_repo_check_marker(*check)) return std::nullopt;
    // The new number follows the highest one in use, not the count: criteria 1, 2 and 5 give 6, so
    // no number is used twice.
    highest = std::max(highest, json_int_field(c, "id"));
  }
  struct stat st {};
  // The path is taken from the worktree, not from the process's current folder. A failed stat of
  // whatever cause counts as no script.
  if (::stat((std::filesystem::path(*directory) / kRepoCheckScript).c_str(), &st) != 0) return std::nullopt;

  std::string command = fmt::format("sh {}", kRepoCheckScript);
  std::int64_t number = highest + 1;
  Json added = Json::object();
  added["id"] = number;
  added["text"] = system::ui_is_korean() ? "저장소의 병합 전 테스트를 통과합니다."
                                         : "Passes the repository's tests before merging.";
  added["check"] = command;
  Json list = mission["criteria"];
  list.push_back(std::move(added));
  json_put_value(mission, "criteria", std::move(list));
  // An earlier `graded` value was reached without this criterion, so it must not outlive the
  // longer list.
  json_remove_key(mission, "graded");
  system::log_line("mission", fmt::format("{} gets the repository's check before merging as criterion {} ({})",
                                          json_int_field(mission, "id"), number, command));
  return command;
}

// Looks for --smoke as a whole word, with quotes around it taken off. `app "--smoke"` counts,
// while `app --smoke-login` and `app --smoke=login` do not. The words after it are not looked at.
std::optional<std::string> smoke_suite_rerun(std::string_view check) {
  for (auto piece : shell_segments(check)) {
    std::size_t pos = 0;
    while (pos < piece.size()) {
      std::size_t word_end = piece.find_first_of(" \t", pos);
      std::string_view word = piece.substr(pos, word_end == std::string_view::npos ? std::string_view::npos
                                                                                    : word_end - pos);
      while (!word.empty() && is_quote(word.front())) word.remove_prefix(1);
      while (!word.empty() && is_quote(word.back())) word.remove_suffix(1);
      if (word == "--smoke") return std::string("the full --smoke");
      // This was the last word of the piece; going on would add 1 to npos and wrap round to the
      // start.
      if (word_end == std::string_view::npos) break;
      pos = word_end + 1;
    }
  }
  return std::nullopt;
}

std::optional<CheckCost> check_cost(const Json& criterion) {
  const std::string* check = json_string_field(criterion, "check");
  if (!check) return std::nullopt;
  // These are exempt before time or suite is looked at, so even a repository check that took 900
  // seconds gets no note and no refusal.
  if (has_repo_check_marker(*check) || check->find(" workflow run ") != std::string::npos) return std::nullopt;
  auto suite = smoke_suite_rerun(*check);
  // The limit itself is allowed: 120 seconds is not slow, 121 is. A slow check keeps its suite
  // too, so one criterion can have both complaints.
  if (auto seconds = json_number_field(criterion, "seconds"); seconds && *seconds > kSlowCheckSeconds)
    return CheckCost{true, rounded_seconds(*seconds), suite};
  if (suite) return CheckCost{false, 0, suite};
  return std::nullopt;
}

// A check that took 300 seconds and has --smoke gives both halves joined by "and". check_cost
// answers only when at least one half applies, so the note is not empty.
std::optional<std::string> criterion_slow_note(const Json& criterion) {
  auto cost = check_cost(criterion);
  if (!cost) return std::nullopt;
  std::string note;
  if (cost->slow)
    note = fmt::format("took {}s when Brindlemor last ran it, over the {}s a mission's own check should take",
                       cost->seconds, kSlowCheckSeconds);
  if (cost->suite) {
    if (!note.empty()) note += " and ";
    note += fmt::format("reruns {}", *cost->suite);
  }
  return note;
}

std::optional<std::string> slow_checks_note(const std::vector<Json>& criteria) {
  std::vector<std::string> items;
  for (const auto& c : criteria)
    if (auto note = criterion_slow_note(c)) items.push_back(fmt::format("criterion {} {}", json_int_field(c, "id"), *note));
  if (items.empty()) return std::nullopt;
  return fmt::format(
      "Slow check{}: {}. Every check runs again at each grade and holds up the merge: {}, and record the criteria "
      "again with mission_define.",
      items.size() == 1 ? "" : "s", fmt::join(items, "; "), kFocusedTestsAdvice);
}

// Only a suite rerun refuses a finish. A check that is merely slow is left to slow_checks_note,
// which advises and does not block.
std::optional<std::string> suite_rerun_refusal(const std::vector<Json>& criteria) {
  std::vector<std::string> items;
  for (const auto& c : criteria) {
    auto cost = check_cost(c);
    if (cost && cost->suite) items.push_back(fmt::format("criterion {} reruns {}", json_int_field(c, "id"), *cost->suite));
  }
  if (items.empty()) return std::nullopt;
  bool one = items.size() == 1;
  return fmt::format(
      "Not finished yet: {}. Every grade runs every check again and holds up the merge. Keep what {}, {}, record the "
      "criteria again with mission_define, run {} yourself, then call mission_finish again.",
      fmt::join(items, "; "), one ? "it tests" : "they test", kFocusedTestsAdvice, one ? "it" : "them");
}

std::vector<std::pair<std::int64_t, double>> quiet_criteria(const std::vector<Json>& criteria) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (const auto& c : criteria)
    if (auto q = c.find("quiet"); q != c.end() && q->is_number()) out.emplace_back(json_int_field(c, "id"), q->get<double>());
  return out;
}

}  // namespace bm::mcp
