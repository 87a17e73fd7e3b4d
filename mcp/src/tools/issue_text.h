#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::mcp {

// A hub time stamp (seconds since 2001-01-01 UTC) as local "%Y-%m-%d %H:%M".
std::string hub_time_text(double t);
// The local calendar day of a hub time stamp, "%Y-%m-%d".
std::string hub_day_text(double t);

// Appends "#{id} [{status}] {title}" with the assignee, labels, mission, due day and
// waiting reason that are present.
void format_issue_line(std::string& text, std::int64_t id, const std::optional<std::string>& status,
                       const std::optional<std::string>& title, const std::optional<std::string>& assignee,
                       const std::optional<std::vector<std::string>>& labels, std::optional<std::int64_t> mission,
                       std::optional<double> due, const std::optional<std::string>& waiting_on);
std::string issue_line_from_json(const Json& issue);

bool bool_field(const Json& object, std::string_view key);
std::optional<bool> start_failed_field(const Json& object);

}  // namespace bm::mcp
