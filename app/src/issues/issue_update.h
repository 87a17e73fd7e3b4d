#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hub/issue_record.h"

namespace bm::app::issues {

// The fields the issue page edits; a field not given stays as it is.
struct IssueUpdate {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> status;
  std::optional<std::string> due;  // "YYYY-MM-DD"; empty removes the due date
};

// Checks every given field before anything is written, then saves the issue.
[[nodiscard]] std::expected<hub::Issue, std::string> apply_issue_update(const std::filesystem::path& hub, std::int64_t number,
                                                          const IssueUpdate& update, std::string_view by);

// A real calendar day written YYYY-MM-DD.
bool is_day_text(std::string_view text);

}  // namespace bm::app::issues
