/*
 * Checks a requested change to an issue, applies it and writes the issue back. All values are
 * checked before the first one is applied, and the edits touch only the copy in memory, so a
 * refused update changes nothing on disk. The log line is made from the saved record.
 */
#include "issues/issue_update.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/issue_status.h"
#include "hub/issue_store.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::app::issues {
namespace {

// The match is exact, so "Done" or " done" is refused.
bool is_issue_status(std::string_view status) {
  static constexpr std::array<std::string_view, 5> kStatuses = {"todo", "doing", "review", "done", "waiting"};
  for (std::string_view known : kStatuses)
    if (status == known) return true;
  return false;
}

// Expects digits only; the caller has checked that, and with at most four of them the result
// cannot overflow.
int digits(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

bool is_day_text(std::string_view text) {
  // The length is checked first, which keeps every index below within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  int year = digits(text.substr(0, 4));
  int month = digits(text.substr(5, 2));
  int day = digits(text.substr(8, 2));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 2024-02-29 passes because 2024 is a leap year, while 2023-02-29 fails. 2000 counts as a leap
  // year and 1900 does not.
  int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

// A field left unset in the update keeps its stored value. Title and due date are trimmed first,
// but the body is taken as given.
[[nodiscard]] std::expected<hub::Issue, std::string> apply_issue_update(const std::filesystem::path& hub, std::int64_t number,
                                                          const IssueUpdate& update, std::string_view by) {
  std::optional<hub::Issue> issue = hub::read_hub_issue(hub, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  std::optional<std::string> title;
  if (update.title) {
    title = std::string(system::trim(*update.title));
    if (title->empty()) return std::unexpected(std::string("The issue title cannot be empty."));
  }
  if (update.status && !is_issue_status(*update.status))
    return std::unexpected(fmt::format("Unknown issue status: {}.", *update.status));
  std::optional<std::string> due;
  if (update.due) {
    due = std::string(system::trim(*update.due));
    // An empty date is allowed because it asks for the due date to be removed.
    if (!due->empty() && !is_day_text(*due))
      return std::unexpected(fmt::format("Invalid due date \"{}\"; expected YYYY-MM-DD.", *update.due));
  }

  if (title) issue->title = *title;
  if (update.body) issue->body = *update.body;
  if (update.status) issue->status = *update.status;
  // Three cases: unset leaves the date alone, empty removes the key, and a valid day replaces it.
  if (due) {
    if (due->empty())
      issue->extra.remove("due");
    else
      issue->extra.set("due", *due);
  }
  auto saved = hub::write_issue(hub, *issue);
  if (!saved) return std::unexpected(saved.error());
  // Taken from what was saved, not from the request, so a date this update did not touch is logged
  // too. A stored value that is not a string is shown as its JSON text.
  const Json* stored_due = saved->extra.find("due");
  std::string due_shown =
      stored_due ? (stored_due->is_string() ? stored_due->get<std::string>() : system::json_text(*stored_due))
                 : std::string("none");
  system::log_line("issue", fmt::format("#{} updated{} (status={}, due={})", number, hub::by_suffix_text(by),
                                        saved->status, due_shown));
  return saved;
}

}  // namespace bm::app::issues
