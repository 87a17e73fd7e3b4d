#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "system/json.h"

namespace bm::agent {

// An agent label is what a mission's `agent` holds and a session shows as its name: the
// engine's display label, a blank and four upper-case hex digits ("Codex 1A2B").

// The engine named by the label's first word (case-sensitive), or none.
std::optional<std::string> engine_from_label(std::string_view label);
// The display label of an exact engine name, or none.
std::optional<std::string> engine_label(std::string_view engine);
// A fresh label for the engine ("Claude" for an unknown name).
std::string new_agent_label(std::string_view engine);

// The commit checked out in the mission's worktree, when it has one.
std::optional<std::string> worktree_head(const hub::Mission& mission);

// The engines whose own conversations sessions look up and resume.
bool is_session_engine(std::string_view name);
// A session record's `engine`, else its `kind` lower-cased, else "".
std::string meta_engine(const Json& meta);

// How each mission a shared bot's guest asked for stands: "merged", "stuck", "blocked",
// "working", or "gone" when its file is missing.
struct RequestedMissionState {
  std::string title;
  std::string state;
  std::int64_t mission = 0;
  std::string asked;
  bool operator==(const RequestedMissionState&) const = default;
};
std::vector<RequestedMissionState> requested_mission_states(const std::filesystem::path& hub_folder,
                                                            const Json& entries);

}  // namespace bm::agent
