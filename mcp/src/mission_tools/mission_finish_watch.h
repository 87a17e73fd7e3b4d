// The `watch` of mission_finish: what the project keeps watching once the mission lands.
// It is read and checked now, dropped when a workflow of the project already covers it,
// and stored on the mission for the desktop program to turn into a workflow.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "bot/watch_spec.h"
#include "mission_tools/mission_finish.h"
#include "store/store_json.h"

namespace bm::mcp {

[[nodiscard]] std::expected<bot::WatchSpec, std::string> parse_mission_watch(const Json& value);

struct WatchDuplicate {
  std::int64_t number = 0;
  std::string name;
  std::string reason;
};
// The project's workflow that already covers the watch, with why.
std::optional<WatchDuplicate> watch_duplicate(const HubContext& project, const bot::WatchSpec& spec);
// The record stored as the mission's `watch`.
Json watch_object(const bot::WatchSpec& spec);
// What the reply tells the agent happens to the watch once the mission lands.
std::string watch_landing_note(const bot::WatchSpec& spec);
// The watch in a few words, for the finish log line.
std::string watch_summary(const bot::WatchSpec& spec);

// Reads the call's `watch` into the finish arguments (record, summary and reply note);
// the refusal when it does not read.
std::optional<std::string> take_finish_watch(const HubContext& project, const Json& arguments, std::int64_t id,
                                             const std::string& caller, FinishArgs& args);

}  // namespace bm::mcp
