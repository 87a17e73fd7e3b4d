#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "mission/hub_context.h"
#include "system/wait_detail.h"

namespace bm::mission {

// What the user typed into the new-mission box, with its choices.
struct TypedRequest {
  std::string text;
  std::string engine = "auto";  // a concrete engine id, or anything else to let routing pick
  std::string effort = "default";
  bool auto_flag = false;
  bool goal_loop = false;
  std::vector<std::string> attachments;
  std::string requester;  // "Me" (or "나") from the window
};

struct EngineFallback {
  std::string engine;
  std::optional<std::string> replaced;
  bool operator==(const EngineFallback&) const = default;
};
// The engine to run after the usage-limit replacement by the agent priority; a
// replacement is counted as a usage event.
EngineFallback apply_engine_fallback(const std::filesystem::path& hub_folder, std::string_view engine);
void report_fallback_event(const std::filesystem::path& data, std::string_view from, std::string_view to);

struct GoalMarker {
  std::string text;
  bool found = false;
  bool operator==(const GoalMarker&) const = default;
};
// The request without its "/goal" word, and whether the word was there.
GoalMarker parse_goal_marker(std::string_view text);
// The words joined by single blanks, at most 160 characters, cut at a word when it can.
std::string request_title(std::string_view text);
// One of low, medium, high, xhigh, max; anything else is "default".
std::string request_effort(std::string_view effort);
// The engine asked for when it is concrete, else routed; then the usage-limit fallback.
EngineFallback request_engine(const std::filesystem::path& hub_folder, std::string_view asked, std::string_view text);

// Turns the request into a board issue and a queued mission held by the given wait
// ("place" or "memory"); the queued-mission step starts it once the wait ends.
[[nodiscard]] std::expected<hub::Mission, std::string> queue_request_mission(const Hub& hub, const TypedRequest& request,
                                                          std::string_view wait_kind,
                                                          const std::optional<system::WaitDetail>& detail);

}  // namespace bm::mission
