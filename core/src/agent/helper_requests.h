// The agent_spawn, agent_wait and agent_stop requests through which a running agent
// starts, waits for and stops its helper agents.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/helper_registry.h"

namespace bm::agent {

using HelperAnswer = std::expected<std::string, std::string>;

HelperAnswer dispatch_helper_request(const std::string& caller, const std::string& op,
                                     const std::map<std::string, std::string>& args,
                                     const std::optional<std::filesystem::path>& zor);
HelperAnswer wait_for_helpers(const std::string& caller, const std::vector<std::uint32_t>& numbers,
                              std::chrono::seconds timeout);
HelperAnswer stop_helper_on_request(const std::string& caller, std::uint32_t number);
std::string helper_report_line(const HelperRecord& record);

}  // namespace bm::agent
