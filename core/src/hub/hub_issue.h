#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/issue_record.h"

namespace bm::hub {

// issues/<n>.json of the hub, else issues/archive/<n>.json.
std::filesystem::path active_issue_path(const std::filesystem::path& hub, std::int64_t number);
std::filesystem::path archived_issue_path(const std::filesystem::path& hub, std::int64_t number);

// Reserves the next issue number by creating issues/<n>.json with `record(n)`, never a
// number that issues/archive holds; `what` names the hub in the log line.
[[nodiscard]] std::expected<std::int64_t, std::string> claim_issue_number(const std::filesystem::path& hub, std::string_view what,
                                                            const std::function<std::string(std::int64_t)>& record);

// The issue as stored, active first, else archived; none when neither file reads.
std::optional<Issue> read_hub_issue(const std::filesystem::path& hub, std::int64_t number);

}  // namespace bm::hub
