#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub/issue_record.h"
#include "hub/issue_status.h"

namespace bm::hub {

// Moves an issue to another board column under the status rules. An archived issue
// stays archived only when it goes to `done`; any other status brings it back onto the
// board. `by` may be empty. Gives the issue as finally stored.
[[nodiscard]] std::expected<Issue, std::string> change_issue_status(const std::filesystem::path& hub, std::int64_t number,
                                                      std::string_view status, std::string_view by, MoveReason reason);

// Takes waiting tickets and untouched todo tickets (no mission, not being started) off
// the board: each becomes done, gets a note and moves into the archive. Gives the
// numbers dismissed, in the given order; the others are logged and left alone.
std::vector<std::int64_t> dismiss_board_issues(const std::filesystem::path& hub, std::span<const std::int64_t> numbers,
                                               std::string_view by);

}  // namespace bm::hub
