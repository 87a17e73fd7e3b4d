#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tools/hub_tools.h"
#include "store/store_json.h"

namespace bm::mcp {

// The issue that `id` names, live or archived.
[[nodiscard]] std::expected<Json, std::string> issue_from_args(const Json& arguments, const HubContext& project);
struct WorkSpan {
  double start = 0;
  std::optional<double> end;
};
// When work on the issue started (`workStarted`) and, once it ended, `workEnded`.
std::optional<WorkSpan> issue_work_span(const HubContext& project, const Json& issue);
// Done issues last changed over 7 days ago move into issues/archive; failures are logged.
void archive_old_done_issues(const HubContext& project);
// One summary line per archived issue, lowest number first.
void append_archived_issue_lines(const HubContext& project, std::string& text);

ToolReply issue_get(const HubCall& call, const Json& arguments);
ToolReply issue_list(const HubCall& call, const Json& arguments);

}  // namespace bm::mcp
