#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "hub/retry_record.h"
#include "system/json_reader.h"
#include "system/json.h"

namespace bm::hub {

// The keys of a mission file the briefings need, read straight from the file's text with
// every other key stepped over unbuilt. Never written.
// One criterion of the list as the briefing reads it: only its check command.
using Check = CriterionCheck;

struct Head {
  std::string status;
  std::string title;
  std::optional<std::string> display_title;
  std::optional<std::string> summary;
  std::optional<double> updated;  // seconds since 2001-01-01
  std::optional<bool> graded;
  std::optional<bool> ungraded;
  std::vector<Check> criteria;
  std::optional<std::string> blocked;
  std::optional<bool> stuck;
  std::optional<bool> conflict;
  std::optional<std::vector<std::string>> clash;
  std::optional<std::string> start_block;
  std::optional<std::string> agent;
  std::optional<std::string> engine;
  std::optional<std::vector<std::string>> limited_engines;
  // The pending resumption after a usage limit.
  std::optional<Retry> usage_limit_resume;
};

// An object (a typed key given twice refused, `status` required) or an array of the 17
// values in order; only white space may follow. The error is the reader's.
[[nodiscard]] std::expected<Head, std::string> read_mission_head(std::string_view text);
// An array of checks; null or any other value is refused, and so is any entry that fails.
[[nodiscard]] system::JsonReader::Result<std::vector<Check>> read_check_list(system::JsonReader& r);

}  // namespace bm::hub
