// What one line of a helper agent's streaming JSON output says: its current activity,
// its latest message, its final report or why it failed.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::agent {

struct HelperEvent {
  std::optional<std::string> now;
  std::optional<std::string> message;
  std::optional<std::string> report;
  std::optional<std::string> error;
  bool operator==(const HelperEvent&) const = default;
};

HelperEvent read_helper_event(std::string_view line);
// The now line for one tool call of the helper.
std::string helper_tool_activity(std::string_view name, const Json& arguments);
// The first non-blank line, trimmed and cut to 140 characters.
std::optional<std::string> first_line_cut(std::string_view text);

}  // namespace bm::agent
