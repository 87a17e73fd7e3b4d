// What starts work from the phone: the agents and efforts on offer, the pick kept in the
// project's agent defaults, and an issue started as a mission with it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "system/json.h"

namespace bm::app::phone_data {

struct StartPick {
  std::string agent;
  std::string effort;
};

// {"agents", "efforts", "agent", "effort"}.
Json start_options(const std::filesystem::path& data, const std::filesystem::path& hub);
// The pick to start with, or a refusal {"error", "status"}; a named agent or effort is
// kept in the project's defaults.
std::variant<StartPick, Json> pick_start_agent(const std::filesystem::path& data, const std::filesystem::path& hub,
                                               const Json& body, std::string_view device);
// {"mission", "ticket", "agent", "effort"}, or a refusal {"error", "status"}.
Json start_issue_for_phone(const std::filesystem::path& hub, std::int64_t issue, const StartPick& pick,
                           std::string_view device);

}  // namespace bm::app::phone_data
