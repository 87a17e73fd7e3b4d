#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "hub/issue_record.h"

namespace bm::hub {

// issues/<n>.json of the hub, else issues/archive/<n>.json.
std::filesystem::path active_issue_path(const std::filesystem::path& hub, std::int64_t number);
std::filesystem::path archived_issue_path(const std::filesystem::path& hub, std::int64_t number);

// The issue as stored, active first, else archived; none when neither file reads.
std::optional<Issue> read_hub_issue(const std::filesystem::path& hub, std::int64_t number);

}  // namespace bm::hub
