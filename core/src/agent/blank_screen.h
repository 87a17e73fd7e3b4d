// What a terminal view shows when attaching to a session replays nothing: the session's
// last known state, from its record, its mission and its output time.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::agent {

struct BlankScreenState {
  std::string note;                  // the mission's progress, else the agent's last reply
  std::optional<double> idle_seconds;  // since the terminal last printed
  bool stuck = false;                // idle for two minutes or more
  std::optional<std::int64_t> mission;
};

// Words joined by single blanks, at most 200 characters and then "…".
std::string clip_summary(std::string_view text);

// An empty state for a session without `meta.json`; one sentence for a refused id, an
// unreadable or undecodable record.
[[nodiscard]] std::expected<BlankScreenState, std::string> blank_screen_state(const std::filesystem::path& data,
                                                                              std::string_view id);
Json blank_screen_json(const BlankScreenState& state);

}  // namespace bm::agent
