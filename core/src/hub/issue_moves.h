#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "hub/issue_record.h"
#include "hub/issue_status.h"

namespace bm::hub {

// Moves an issue to another board column under the status rules. An archived issue
// stays archived only when it goes to `done`; any other status brings it back onto the
// board. `by` may be empty. Gives the issue as finally stored.
std::expected<Issue, std::string> change_issue_status(const std::filesystem::path& hub, std::int64_t number,
                                                      std::string_view status, std::string_view by,
                                                      MoveReason reason);

}  // namespace bm::hub
