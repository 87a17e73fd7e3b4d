/*
 * Answers the board's read requests: one issue in full, or a list of issues with one line each.
 * Listing reads the live folder into summaries, moves old done issues to the archive folder, and
 * prints what stayed, so listing also changes files on disk. Archiving drops the moved entries
 * from the same vector the list is printed from, which is why it has to run before the archive is
 * printed or counted. A single issue is loaded as JSON and built up as a vector of lines joined at
 * the end.
 */
#include "tools/issue_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "tools/issue_text.h"
#include "store/store_issues.h"
#include "store/store_scan.h"
#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// 604800 seconds, in the same unit as the hub stamps it is subtracted from.
constexpr double kArchiveAfterSeconds = 7 * 24 * 3600.0;

void append_summary_line(std::string& text, const IssueSummary& s) {
  if (!text.empty()) text += '\n';
  format_issue_line(text, s.id, s.status, s.title, s.assignee, s.labels, s.mission, s.due, s.waiting_on);
}

// Sorted here because both the live list and the archive list promise number order, whatever order
// the folder scan gives.
std::vector<NumberedId> sorted_ids(const fs::path& folder) {
  auto ids = numbered_json_ids(folder);
  sort_numbered_ids(ids);
  return ids;
}

}  // namespace

// A missing or unusable id and an id without an issue give different errors, both worded for the
// caller to pass on as the reply.
[[nodiscard]] std::expected<Json, std::string> issue_from_args(const Json& arguments, const HubContext& project) {
  auto id = int_arg(arguments, "id");
  if (!id) return std::unexpected(system::argument_problem(arguments, "id", system::ArgumentKind::number));
  auto issue = read_issue_json(project, *id);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", *id));
  return *issue;
}

// No workStarted means no span at all, even if workEnded is present; a span without an end means
// the work is still going.
std::optional<WorkSpan> issue_work_span(const HubContext&, const Json& issue) {
  auto start = json_number_field(issue, "workStarted");
  if (!start) return std::nullopt;
  return WorkSpan{*start, json_number_field(issue, "workEnded")};
}

namespace {

// Keeps the file name beside the summary, so that archiving can rename the file without building
// its name again.
struct ListedIssue {
  std::int64_t number = 0;
  std::string file_name;
  IssueSummary summary;
};

// Moves the done issues not touched for 7 days into the archive; the summaries of the
// issues left in place stay in `summaries`, each file read once by the caller.

void archive_old_done(const HubContext& project, std::vector<ListedIssue>& summaries) {
  fs::path live = hub::issues_folder(project.hub_dir);
  fs::path archive = live / hub::kIssueArchiveFolder;
  double cutoff = now_since_2001() - kArchiveAfterSeconds;
  std::size_t moved = 0;
  // The predicate does the move itself and returns true only once the file has been renamed. An
  // entry whose move failed therefore stays in the list, matching the file still in the live
  // folder.
  std::erase_if(summaries, [&](const ListedIssue& listed) {
    const IssueSummary& summary = listed.summary;
    // An issue without an updated stamp is never archived, and one changed exactly at the cutoff
    // stays: only a strictly older stamp goes on.
    if (summary.status != "done" || !summary.updated || *summary.updated >= cutoff) return false;
    const std::string& name = listed.file_name;
    std::error_code ec;
    fs::create_directories(archive, ec);
    fs::path target = archive / name;
    // A rename can replace an existing file on POSIX, so a name already in the archive is treated
    // as a file_exists error and both files are kept.
    if (!ec && !fs::exists(target, ec)) fs::rename(live / name, target, ec);
    else if (!ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) {
      // A failure is logged and the scan goes on, so one stuck file does not stop the others or
      // fail the tool call.
      system::log_line("issue", fmt::format("could not archive issue #{}: {}", listed.number, ec.message()));
      return false;
    }
    ++moved;
    return true;
  });
  if (moved > 0) system::log_line("issue", fmt::format("archived {} done issues in {}", moved, hub_key_of(project)));
}

std::vector<ListedIssue> live_summaries(const HubContext& project) {
  fs::path live = hub::issues_folder(project.hub_dir);
  std::vector<ListedIssue> summaries;
  // One buffer is handed to every read in the loop, so its storage can be reused between files.
  std::string buffer;
  for (const auto& id : sorted_ids(live)) {
    std::string name = id.file_name();
    // A file that yields no summary is skipped, and the rest are still listed. The name is used
    // for the path before it is moved into the entry.
    if (auto summary = read_issue_summary(project, live / name, buffer))
      summaries.push_back({id.number, std::move(name), std::move(*summary)});
  }
  return summaries;
}

}  // namespace

// For callers that want the move alone; the summaries are read just to decide it and then dropped.
void archive_old_done_issues(const HubContext& project) {
  std::vector<ListedIssue> summaries = live_summaries(project);
  archive_old_done(project, summaries);
}

// Appends to what is already in the text; the line helper puts a newline before a line only when
// the text is not empty.
void append_archived_issue_lines(const HubContext& project, std::string& text) {
  fs::path archive = hub::issue_archive_folder(project.hub_dir);
  std::string buffer;
  for (const auto& id : sorted_ids(archive)) {
    if (auto summary = read_issue_summary(project, archive / id.file_name(), buffer)) {
      append_summary_line(text, *summary);
    }
  }
}

ToolReply issue_get(const HubCall& call, const Json& arguments) {
  auto issue = issue_from_args(arguments, call.project);
  if (!issue) return std::unexpected(issue.error());
  std::vector<std::string> lines;
  lines.push_back(issue_line_from_json(*issue));
  // A record without an updated stamp shows the hub epoch, 2001-01-01 00:00 UTC in local time.
  lines.push_back("updated " + hub_time_text(json_number_field(*issue, "updated").value_or(0)));
  if (auto span = issue_work_span(call.project, *issue)) {
    if (span->end) {
      // An end before the start counts as 0 minutes. Halves round up: 90 seconds is 1.5 and shows
      // as 2 min.
      double minutes = std::round(std::max(0.0, *span->end - span->start) / 60.0);
      lines.push_back(fmt::format("work started {}, ended {} ({} min)", hub_time_text(span->start),
                                  hub_time_text(*span->end), static_cast<std::int64_t>(minutes)));
    } else {
      lines.push_back(fmt::format("work started {}, still going", hub_time_text(span->start)));
    }
  }
  // An empty line entry becomes a blank line once the lines are joined.
  lines.emplace_back();
  auto body = string_arg(*issue, "body");
  lines.push_back(body && !body->empty() ? *body : "(no description)");
  if (auto files = json_string_list_field(*issue, "attachments"); files && !files->empty()) {
    lines.emplace_back();
    lines.emplace_back("attached files (read them first):");
    lines.insert(lines.end(), files->begin(), files->end());
  }
  auto comments = issue->find("comments");
  if (comments != issue->end() && comments->is_array() && !comments->empty()) {
    lines.emplace_back();
    lines.emplace_back("comments:");
    for (const auto& c : *comments) {
      // An entry that is not an object is passed over, so a damaged comment does not hide the
      // others.
      if (!c.is_object()) continue;
      lines.push_back(fmt::format("[{}] {}: {}", hub_time_text(json_number_field(c, "time").value_or(0)),
                                  string_arg(c, "author").value_or(""), string_arg(c, "text").value_or("")));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

ToolReply issue_list(const HubCall& call, const Json& arguments) {
  auto status = string_arg(arguments, "status");
  std::vector<ListedIssue> summaries = live_summaries(call.project);
  // Must come before the printing and the archive count below: an issue moved now leaves the
  // summaries and is then found in the archive, so it is not reported twice.
  archive_old_done(call.project, summaries);
  bool archived = json_true_field(arguments, "archived");
  std::string text;
  for (const auto& [number, name, summary] : summaries) {
    if (status && summary.status != *status) continue;
    append_summary_line(text, summary);
  }
  // The archive receives done issues, so it matters only with no status filter or with "done"; for
  // "doing" not even the hint is given.
  if (!status || *status == "done") {
    if (archived) {
      append_archived_issue_lines(call.project, text);
    } else if (std::size_t count = count_archived_issues(call.project.hub_dir); count > 0) {
      // The hint needs its own newline, since it does not go through the line helper. With no live
      // lines it stands alone and "(no issues)" is not used.
      if (!text.empty()) text += '\n';
      text += fmt::format("({} done issues finished over 7 days ago are archived; pass archived: true to list them)",
                          count);
    }
  }
  if (text.empty()) text = "(no issues)";
  return text;
}

}  // namespace bm::mcp
