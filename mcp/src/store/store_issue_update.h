#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_json.h"

namespace bm::mcp {

// The one way the companion changes an existing issue: the caller hands over the whole
// new record; the wait keys, the unseen mark, the update time and the work times are
// brought in line with the move, the file goes to the live folder or stays archived,
// and the issue's mission follows it into and out of a wait.
[[nodiscard]] std::expected<Json, std::string> update_issue_record(const HubContext& ctx, const Json& record,
                                                                   std::string_view actor);

// Writes the issue's `workStarted` as the moment its work began: the given start, else
// its `created`, neither later than now; now when neither is there. Gives the stamp.
double stamp_work_started(std::optional<double> start, Json& issue, double now);

// Puts the hotfix label first and drops Suggested labels; nothing when already so.
[[nodiscard]] std::expected<std::optional<Json>, std::string> tag_issue_hotfix(const HubContext& ctx,
                                                                               const Json& record,
                                                                               std::string_view actor);

}  // namespace bm::mcp
