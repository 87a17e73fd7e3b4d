/*
 * Reads and creates the hub's issue records, one JSON file per number in a live or an archive
 * folder. A new issue is built in memory with its defaults, passed to the caller's callback, and
 * then handed to the hub's claim step, which asks for the finished text once it has a number. Both
 * ways of creating an issue run through create_issue_shaped; create_issue_record adds a log line.
 * Nothing is remembered between calls, so the folders hold the state.
 */
#include "store/store_issues.h"

#include <fmt/format.h>
#include <functional>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;

fs::path live_issue_path(const HubContext& ctx, std::int64_t number) {
  return hub::active_issue_path(ctx.hub_dir, number);
}

fs::path archived_issue_path(const HubContext& ctx, std::int64_t number) {
  return hub::archived_issue_path(ctx.hub_dir, number);
}

std::optional<Json> read_issue_json(const HubContext& ctx, std::int64_t number) {
  // A live file that is there but cannot be read as an object also falls through to the archive.
  if (auto live = read_json_object_file(ctx, live_issue_path(ctx, number))) return live;
  return read_json_object_file(ctx, archived_issue_path(ctx, number));
}

std::size_t count_archived_issues(const fs::path& hub_dir) {
  std::size_t n = 0;
  std::error_code ec;
  // The error code keeps the walk from throwing: a folder that cannot be opened gives 0, and a
  // failure midway ends the loop with the count so far.
  for (fs::directory_iterator it(hub::issue_archive_folder(hub_dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".json")) ++n;
  }
  return n;
}

[[nodiscard]] std::expected<Json, std::string> create_issue_shaped(const HubContext& ctx, std::string_view title,
                                                     std::string_view body, std::string_view author,
                                                     const std::function<void(Json&)>& shape) {
  std::string trimmed(system::trim(title));
  if (trimmed.empty()) return std::unexpected(std::string("An issue needs a title."));
  double now = now_since_2001();
  bool korean = system::ui_is_korean();
  Json issue = Json::object();
  issue["id"] = 0;  // the claimed number, below
  issue["title"] = trimmed;
  issue["body"] = std::string(body);
  issue["status"] = "todo";
  issue["assignee"] = "";
  issue["created"] = json_time(now);
  issue["updated"] = json_time(now);
  issue["comments"] = Json::array();
  if (!author.empty())
    issue["comments"].push_back(
        new_comment_object(author, korean ? "이슈를 만들었습니다." : "Created the issue.", true, now));
  issue["labels"] = Json::array({korean ? "추천" : "Suggested"});
  // Runs after the defaults, so the callback can override any of them, but before the claim: `id`
  // is still 0 here. An empty function is skipped.
  if (shape) shape(issue);
  // The number is claimed with the whole ticket in its file.
  auto number = hub::claim_issue_number(ctx.hub_dir, hub_key_of(ctx), [&](std::int64_t n) {
    // The id must go in before the text is made, or the claimed file would hold 0.
    issue["id"] = n;
    return system::json_text(issue);
  });
  if (!number) return std::unexpected(number.error());
  issue["id"] = *number;
  if (auto written = write_json_object_file(ctx, issue, live_issue_path(ctx, *number)); !written)
    return std::unexpected(written.error());
  return issue;
}

[[nodiscard]] std::expected<Json, std::string> create_issue_record(const HubContext& ctx, std::string_view title,
                                                     std::string_view body, std::string_view author) {
  auto issue = create_issue_shaped(ctx, title, body, author, {});
  if (!issue) return issue;
  std::string trimmed(system::trim(title));
  std::int64_t number = json_int_field(*issue, "id");
  system::log_line(
      "issue", fmt::format("#{} created{}, tagged suggested (title {} chars, body {} chars, 0 attachment(s))", number,
                           author.empty() ? "" : fmt::format(" by {}", author), system::utf8_char_count(trimmed),
                           system::utf8_char_count(body)));
  return issue;
}

void push_comment(Json& issue, Json comment) {
  // A missing or non-list `comments` is replaced by a list holding just this comment; a non-list
  // value is lost.
  auto it = issue.find("comments");
  if (it != issue.end() && it->is_array()) {
    it->push_back(std::move(comment));
    return;
  }
  json_put_value(issue, "comments", Json::array({std::move(comment)}));
}

}  // namespace bm::mcp
