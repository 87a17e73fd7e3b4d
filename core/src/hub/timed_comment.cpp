/*
 * Loads one issue from the hub folder, adds a comment carrying the current time and a `timed`
 * mark, and hands back whatever write_issue returns.
 */
#include "hub/timed_comment.h"

#include <fmt/format.h>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_record.h"

namespace bm::hub {

[[nodiscard]] std::expected<Issue, std::string> add_timed_issue_comment(const std::filesystem::path& hub, std::int64_t number,
                                                          std::string_view author, std::string_view text) {
  std::optional<Issue> issue = read_hub_issue(hub, number);
  // An unknown number ends here, before a comment is built or anything is written.
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  Comment comment;
  comment.author = std::string(author);
  comment.text = std::string(text);
  comment.time = hub::mission_time_now();
  comment.extra.set("timed", true);
  issue->comments.push_back(std::move(comment));
  return write_issue(hub, *issue);
}

}  // namespace bm::hub
